// File and directory primitives used by every subsystem. Paths are module paths ("/fs/...");
// the platform's file calls take them to the file system. Every operation returns 0 on success
// and -2 on failure unless it returns a value, keeps no state and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fwk_types.h"

// Flushes the file systems (sync() twice), as the system does after every change it makes.
void TIRO_SyncFileSystems();

// 0 when an entry of any kind exists at the path; -2 otherwise ("File not present %s").
eFwkStatus TIRO_IsFilePresent(const char* path);
// 0 when the path is an existing directory; -2 otherwise.
eFwkStatus TIRO_IsDirPresent(const char* path);
// The same test as TIRO_IsDirPresent, for package and target directories.
eFwkStatus TIRO_ValidatePkgDir(const char* path);
// Creates the last component of the path with the given mode; 0 also when it exists already.
eFwkStatus TIRO_CreateDir(const char* path, uint32_t mode);
// remove(): a file or an empty directory.
eFwkStatus TIRO_RemoveFile(const char* path);
eFwkStatus TIRO_Unlink(const char* path);
eFwkStatus TIRO_Chmod(const char* path, uint32_t mode);
// rename(); an existing target is replaced.
eFwkStatus TIRO_RenameFile(const char* from, const char* to);
// Size in bytes (the real size for a block device or partition); 0 for a null path or a
// failed query, so 0 also stands for an empty file.
uint64_t TIRO_GetFileSize(const char* path);
// Whole-file copy with the framework's block copier; -2 for a null argument or a failed copy.
eFwkStatus TIRO_CopyFile(const char* source, const char* destination);
// The text without trailing blanks, tabs, line feeds, vertical tabs, form feeds and carriage
// returns; leading and inner whitespace stay.
std::string TIRO_RemoveWhiteSpace(std::string str);
// Removes a directory tree (rm -rf, path as one argument, no shell); -2 when the directory does
// not exist or removal fails.
eFwkStatus TIRO_RemoveDirectory(const char* path);
// Empties a directory (path ending in "/") and keeps it. A path with "mp" in it goes to the
// framework's UtilityDeleteFiles; any other loses what "rm -rf PATH*" would remove, the path
// taken as plain text (no shell, no pattern in it): entries whose names begin with a dot stay.
// -2 when the directory does not exist or removal fails.
eFwkStatus TIRO_ClearDir(const char* path);
// Removes one file or tree (rm -rf, path as one argument, no shell); -2 when the path is
// already absent or the removal fails.
eFwkStatus TIRO_Remove_Files(const char* path);
// Removes what "rm -rf PATTERN" removes once a shell has expanded the pattern, without a shell:
// "*", "?" and "[...]" in a component match names in that folder (a leading dot only by a
// leading dot, "." and ".." never); every other character, blanks, quotes, ";", "$(" and a
// leading "-" included, stands for itself, and a backslash too. A matched folder goes with
// everything below it; a symbolic link goes itself, never what it points at; a trailing "/"
// names folders only. 0 when nothing that matched is left, also when nothing matched; -2 for no
// pattern, for "/" or a last component "." or "..", or when something could not be removed.
eFwkStatus TIRO_RemoveMatching(const char* pattern);
// Removes the files in `folder` whose names end in one of the suffixes, as
// "rm -f FOLDER/*SUFFIX ..." does: names beginning with a dot stay, nothing below the folder is
// looked at. 0 when all of them are gone, also when there were none or the folder is missing;
// -2 when one could not be removed (a folder whose name ends in a suffix is one: rm -f does not
// remove folders).
eFwkStatus TIRO_RemoveFilesWithSuffixes(const char* folder, const std::vector<std::string>& suffixes);
// The package archives of a cache folder, in both spellings of the extension (".tar.gz" and
// ".TAR.GZ"), removed as TIRO_RemoveFilesWithSuffixes does.
eFwkStatus TIRO_RemovePackageArchives(const char* folder);
// Finds the first entry of `directory` (ending in "/") whose name contains `fragment`;
// result := directory + name and 0, or -2 with result unchanged.
eFwkStatus GetFileWithExtension(const std::string& directory, const std::string& fragment,
                                std::string& result);
