#pragma once
#include "windows/win_platform.hpp"

namespace tavrilon::win {

// Starts the host on `runtime`; returns the process exit status. `started`,
// when given, sees the platform before the host starts (the tests' probe).
int start_host(WebViewRuntime runtime, const std::function<void(WinPlatform&)>& started = {});

}  // namespace tavrilon::win
