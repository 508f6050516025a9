// Where the end-to-end driver finds the installer and puts its pictures.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

// A Linux path handed over by the test command, as Wine names it.
std::string fromHostPath(std::string p);

// Lays out folder as a release ships it: the installer program and, beside
// it, the sample payload as "data".
void layOutRelease(const std::string& folder);
// vorn-arrow.exe, the console twin of the installer: VORN_CONSOLE when the
// test command names it, otherwise the one built beside the installer.
std::string consoleProgram();
// A path for a screenshot in the output folder of this run.
std::string screenshotPath(std::string_view name);

// The demonstration of the run command: Check, then Install into the sample
// mod of a laid-out release with every switch on, answering the boxes.
int runDemo(const std::string& releaseFolder);

}  // namespace e2e
