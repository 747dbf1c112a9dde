// korve --recover IMAGE[@N] PATH... [--to DIR]: the un-erase without its screens, over the
// erased files and directories the paths name. In place it writes what the un-erase writes;
// with --to DIR the image is opened for reading only, the recoveries are made in memory over
// it, and each file's data are copied into DIR along the chain the un-erase built.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/recover/copy_folder.h"
#include "host/run/options.h"
#include "platform/volume.h"

namespace korve::host {

struct RecoverRequest {
    std::string image;  // as the command line names it
    std::vector<std::string> paths;
    std::uint8_t firstLetter = '_';
    CopyFolder* copyTo = nullptr;  // nothing: in place
    bool takeLikeliest = false;    // in place too, where the first cluster is a choice
};

// Brings back on VOLUME (which takes the writes: the image, its journal, or the memory over
// it) what the request's paths name, writing a line for each entry and a summary to OUT.
// The exit status: 0 when everything asked for came back, 1 when something was refused or
// the program ended on a disk error, 2 when DIR could not take a file.
int recoverOnVolume(const RecoverRequest& request, std::unique_ptr<platform::Volume> volume, std::FILE* out);

// The whole run as the command line asks for it; 2 also when the image cannot be opened.
int runRecover(const Options& options);

}  // namespace korve::host
