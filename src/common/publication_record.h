#pragma once

#include <span>
#include <string>

namespace scanreport {

// A set of files published together is renamed into place one file at a
// time. Before the first rename a record of the set is written and synced
// in the directory; it is removed once every rename is synced. A run that
// ends between the two, killed or failing, leaves the record, and the set
// is rolled back from it: the earlier files, kept aside under hidden
// names, are put back, and the targets that had none are removed. So a
// set is seen whole, the earlier or the new, once the next run has taken
// the directory's lock.
//
// The calls take the directory's descriptor; the directory's lock (or a
// directory of the caller's own) keeps other runs out while they work.

// One file of a set: its target, the temporary renamed over it, and the
// hidden name the earlier target is kept under (empty when there was none).
struct PublishedFile {
  std::string target;
  std::string temporary;
  std::string kept;
};

// The record's name in the directory: hidden, and no leftover's.
inline constexpr const char* PublicationRecord = ".publishing";

// Writes and syncs the record of `files`, then syncs the directory, so that
// the record, the temporaries and the kept files all outlast a power cut.
// False, leaving no record, when any step fails.
bool write_publication_record(int dir, std::span<const PublishedFile> files);

// Removes the record of a set whose renames are synced, and syncs the
// directory: from then on the set is the new one. False when the removal
// fails (the record stays, and the set may still be rolled back); true
// when only the sync fails, with `synced` false (the record may come back
// after a power cut, so the kept files must stay for it).
bool remove_publication_record(int dir, bool& synced);

// Puts back the set's earlier files, removes the targets that had none and
// the temporaries, syncs the directory and then, when `recorded`, removes
// the record and syncs again. Any of it may have been done before. False
// when a step fails; the record then stays for the next run.
bool roll_back_publication(int dir, std::span<const PublishedFile> files, bool recorded);

// What a directory's record gave the run that took its lock.
enum class Recovery {
  None,        // no record: no set was being published
  RolledBack,  // a set was rolled back, or a record cut short removed
  Failed,      // the record could not be read or the roll-back failed
};

// Rolls back the set whose record a run left in `dir`, if any. A record
// cut short was being written when its run ended, before any rename.
Recovery recover_publication(int dir);

}  // namespace scanreport
