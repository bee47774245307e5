// run-report: the report page of a recorded run (ReportProgram.h).
#include <iostream>

#include "ReportProgram.h"

int main(int argc, char** argv) { return runReport(argc, argv, std::cout, std::cerr); }
