/*
 * Passes the command line to TevalMain, whose result becomes the exit status.
 */
#include "app/common/waitpolicy.h"
#include "app/driver/program.h"

TEVAL_WAIT_POLICY_ENTRY

int main(int argc, char** argv) { return TevalMain(argc, argv); }
