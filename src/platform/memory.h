#pragma once

// The process's own memory.
namespace nubo::platform {

// Hands memory the program has freed back to the system, so that one large piece of work
// (a listing of many pictures) does not leave the process large until it exits.
void return_free_memory();

}  // namespace nubo::platform
