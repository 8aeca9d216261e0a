/*
 * Passes the command line to bench::run_all and exits with its result.
 */
#include "bench_support.h"

int main(int argc, char **argv) { return bench::run_all(argc, argv); }
