/*
 * Starts the TOPMODEL program and returns ProgramMain's result as exit code.
 */
#include "app/common/waitpolicy.h"
#include "app/topmodel/modappli.h"

TEVAL_WAIT_POLICY_ENTRY

int main(int argc, char** argv) { return topmodel::ProgramMain(argc, argv); }
