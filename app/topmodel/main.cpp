#include "app/topmodel/modappli.h"

int main(int argc, char** argv) { return topmodel::ProgramMain(argc, argv); }
