#pragma once
// What a user is told when a save failed: the system's reason, and that the
// previous file is kept only when there was one (LastSaveFailure).
#include <string>

std::string SaveFailureText();
