// The root of the guest file system, shared by the file operations.
#pragma once

void fs_path_set_root(const char* root);
// The root as set, absolute and lower case, without a trailing separator.
const char* fs_path_root();
