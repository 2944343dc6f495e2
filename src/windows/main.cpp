/*
 * Starts the Windows host on the runtime found through the loader DLL and returns its exit status.
 */
#include "windows/entry.hpp"

int main() { return tavrilon::win::start_host(tavrilon::win::loader_runtime()); }
