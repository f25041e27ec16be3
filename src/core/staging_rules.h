// What the removal of staging folders may touch and how much of it one run does. The removal
// goes entry by entry through handles; these rules decide on the names it lists.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvo {

// A run folder's name as runs make it: "release-" and 1 to 20 ASCII digits, exactly. Anything
// else in the staging root is not ours (another letter case included: the system's lookup
// ignores case, the listing does not).
bool isRunFolderName(std::wstring_view name);

// Whether a listed name may be opened at all. Path normalisation drops a trailing dot or blank,
// so "release-9." would reach "release-9"; such names, "." and "..", separators and control
// characters are never opened. A colon names a stream of an entry of the same folder (Wine lists
// a file's streams as entries of their own), so it stays inside the folder.
bool isOpenableName(std::wstring_view name);

// How many listed entries one sweep of the staging root may look at before it stops; what is
// left waits for the next run. Each entry costs an open, a few queries and a delete.
inline constexpr std::size_t kSweepEntryBudget = 2000;

// A count of entries still allowed; unlimited for the removal of the run's own folder.
class entryBudget {
public:
    static entryBudget unlimited() { return entryBudget(0, false); }
    explicit entryBudget(std::size_t entries) : entryBudget(entries, true) {}

    // Takes one entry; false (and nothing taken) once the budget is spent.
    bool take();
    bool spent() const { return bounded_ && left_ == 0; }

private:
    entryBudget(std::size_t entries, bool bounded) : left_(entries), bounded_(bounded) {}
    std::size_t left_;
    bool bounded_;
};

}  // namespace orvo
