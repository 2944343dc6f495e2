/*
 * Hands the command line to the Linux host and returns its result as the exit status.
 */
#include "linux/entry.hpp"

int main(int argc, char** argv) { return tavrilon::start_host(argc, argv); }
