#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

// Known folders, identity and process facts of the operating system.
namespace nubo::platform {

// The per-user application-data folder (XDG data home on Linux); none when it cannot be named.
std::optional<std::filesystem::path> app_data_root();
// The user's home folder.
std::optional<std::filesystem::path> home_dir();
// The system temporary folder.
std::filesystem::path temp_dir();
// A folder only this user can read, for per-run files such as the page address. Created when
// missing; an error when no safe folder can be had.
Result<std::filesystem::path> private_runtime_dir();
// The operating system's machine identity text, trimmed.
Result<std::string> machine_identity();
// Identity used when the machine identity cannot be read: host name followed by user name.
std::string fallback_identity();
// Absolute path of the running executable.
std::filesystem::path executable_path();
// Replaces this process with `program` (same process id, same descriptors), which sees `argv`
// (its name first). Returns only on failure, with the system's text.
Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv);
// Whether a graphical display can be reached.
bool display_available();
// Process-wide settings of the toolkit that must be in place before any thread starts.
void prepare_process();
// Asks this process to end in order, the way a termination request from the system does.
void request_stop();
// Names the calling thread for process listings and profilers (cut to what the system keeps).
void name_this_thread(const char* name);

}  // namespace nubo::platform
