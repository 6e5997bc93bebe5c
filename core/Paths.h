#pragma once
// The program folder (the executable's) and the files the program keeps in
// it: conf/system.ini, the temporary folder of the delay buffer.
#include <string>

// The executable's folder without a trailing separator, from /proc/self/exe.
std::string GetAppDir();
// The same folder with its trailing "/" (the log file name is built on it).
std::string ProgramDirectory();
// GetAppDir() + "/conf/system.ini".
std::string GetConfigPath();
// GetAppDir() + "/temp", created when missing; the path is returned even
// when the folder could not be created.
std::string MakeTempFolder();

// A folder or file as the program uses it: an absolute path as it stands, a
// relative one inside the program folder (not the working directory, which
// is wherever the program was started from); "" stays "".
std::string InProgramFolder(const std::string& path);

// Points the program folder elsewhere (tests and embedding programs); an
// empty text goes back to the executable's folder.
void SetAppDir(const std::string& folder);
