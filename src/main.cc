/*
 * Entry point: returns mirla::run()'s result as the process exit status.
 */
#include "startup.h"

int main() { return mirla::run(); }
