#pragma once
// Where the program's libraries come from.

namespace platform {

// Called first at start. On Windows, DLLs loaded later (by the system's own libraries too) come
// from System32 only, not from the working folder or PATH, where others may put a DLL of the
// same name. Windows 7 can do this only with KB2533623; without it, the working folder at least
// is taken off the search. Linux: nothing to do.
void LimitDllSearch();

}  // namespace platform
