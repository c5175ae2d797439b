// The root of the guest file system, shared by the file operations.
#pragma once

void fs_path_set_root(const char* root);
