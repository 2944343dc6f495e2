#pragma once

namespace tavrilon {

// Starts the host; returns the process exit status.
int start_host(int argc, char** argv);

}  // namespace tavrilon
