/*
 * Keeps a dataset's records as shared row objects in one ordered list, with an integer cursor
 * marking the current one. Edit, Append and Insert fill a separate buffer, field reads and writes
 * go to that buffer while it is in use, and Post moves it into a row. Moving the cursor posts a
 * pending edit first, so navigation starts from settled rows. Deletions that must be remembered
 * move to a second list, which Changes() merges with the changed visible rows. AppendRow,
 * SwapOnlyRow and LoadRow bypass the buffer and run Normalize on the values instead.
 */
#include "platform/dataset/MemTable.h"

#include <algorithm>
#include <string>

#include "platform/memory/NodePool.h"

namespace corvalis::db {

namespace {
// ActiveValue returns a reference, so the null it gives when there is no record must outlive the
// call.
const TFieldValue kNull;
}  // namespace

TMemTable::TMemTable(std::vector<TFieldDef> defs) : FDefs(std::move(defs)) {
  // FKinds runs parallel to FDefs, and Normalize reads both with the same index. Code that changes
  // one list must change the other.
  for (const auto& def : FDefs) FKinds.push_back(StorageKindOf(def.DataType));
  SetFields(FDefs);
}

void TMemTable::AddFieldDef(TFieldDef def) {
  if (Active()) throw EDatabaseError("Cannot change the fields of an open dataset");
  FKinds.push_back(StorageKindOf(def.DataType));
  FDefs.push_back(std::move(def));
  // The definition has just been moved from, so the field is built from the stored copy.
  AddField(FDefs.back());
}

void TMemTable::ClearFieldDefs() {
  if (Active()) throw EDatabaseError("Cannot change the fields of an open dataset");
  FDefs.clear();
  FKinds.clear();
  SetFields(FDefs);
}

void TMemTable::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// Posting an insert adds a row and moves the cursor to it, so callers must read FCursor and the
// row count after this call, not before.
void TMemTable::CheckBrowseMode() {
  CheckActive();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Post();
}

void TMemTable::SetCursor(int index) { FCursor = index; }

void TMemTable::Open() {
  if (Active()) return;
  SetState(TDataSetState::dsBrowse);
  FCursor = FRows.empty() ? -1 : 0;
  FBof = true;
  FEof = FRows.empty();
}

// The row id and change counters keep running here. Rows added later by Post or AppendRow
// therefore get fresh ids, and a bookmark to a dropped row does not match them.
void TMemTable::ForgetRows() {
  FBuffer.clear();
  FRows.clear();
  FDeleted.clear();
  FCursor = -1;
  FBof = FEof = true;
}

void TMemTable::Close() {
  if (!Active()) return;
  ForgetRows();
  SetState(TDataSetState::dsInactive);
}

void TMemTable::EmptyDataSet() {
  CheckActive();
  ForgetRows();
  // The buffer is now empty, so the table must leave the edit or insert state, in which
  // ActiveValue would index into it.
  SetState(TDataSetState::dsBrowse);
}

bool TMemTable::IsEmpty() const { return !Active() || FRows.empty(); }

void TMemTable::First() {
  CheckBrowseMode();
  SetCursor(FRows.empty() ? -1 : 0);
  FBof = true;
  FEof = FRows.empty();
}

void TMemTable::Last() {
  CheckBrowseMode();
  // With no rows this gives -1, the cursor value that stands for no record.
  SetCursor(static_cast<int>(FRows.size()) - 1);
  FEof = true;
  FBof = FRows.empty();
}

void TMemTable::Next() {
  CheckBrowseMode();
  // On the last row the cursor stays where it is and only FEof changes. With three rows and cursor
  // 2, the test 3 < 3 fails, so record 3 remains current while a loop over Eof() ends.
  if (FCursor + 1 < static_cast<int>(FRows.size())) {
    ++FCursor;
    FBof = FEof = false;
  } else {
    FEof = true;
  }
}

void TMemTable::Prior() {
  CheckBrowseMode();
  if (FCursor > 0) {
    --FCursor;
    FBof = FEof = false;
  } else {
    FBof = true;
  }
}

int TMemTable::RecNo() const {
  // A record being inserted has no place in FRows yet, and FCursor still marks the row that was
  // current before. Zero is free to mean "none" because record numbers start at 1.
  if (State() == TDataSetState::dsInsert || FCursor < 0) return 0;
  return FCursor + 1;
}

void TMemTable::SetRecNo(int recNo) {
  CheckBrowseMode();
  // The range is checked after the pending post, so a record that was just inserted counts.
  if (recNo < 1 || recNo > RecordCount())
    throw EDatabaseError("Record number " + std::to_string(recNo) + " out of range");
  FCursor = recNo - 1;
  FBof = FEof = false;
}

TBookmark TMemTable::GetBookmark() const {
  if (State() == TDataSetState::dsInsert || FCursor < 0) return {};
  // The bookmark holds the row id, not the position, so it still finds its row after others are
  // inserted or deleted in front of it.
  return TBookmark{FRows[static_cast<std::size_t>(FCursor)]->RowID};
}

bool TMemTable::BookmarkValid(const TBookmark& bookmark) const {
  if (bookmark.Empty() || !Active()) return false;
  return std::any_of(FRows.begin(), FRows.end(), [&](const auto& row) { return row->RowID == bookmark.Id; });
}

void TMemTable::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  const auto it = std::find_if(FRows.begin(), FRows.end(), [&](const auto& row) { return row->RowID == bookmark.Id; });
  if (bookmark.Empty() || it == FRows.end()) throw EDatabaseError("Record not found");
  FCursor = static_cast<int>(it - FRows.begin());
  FBof = FEof = false;
}

TRecordValues TMemTable::NewRecordValues() const {
  TRecordValues values(FDefs.size());
  for (std::size_t i = 0; i < FDefs.size(); ++i) {
    // Only this level of nested tables is created. Dataset fields inside a child's definitions get
    // theirs when the child's own records are created.
    if (FDefs[i].DataType == ftDataSet) {
      auto nested = std::make_shared<TMemTable>(FDefs[i].ChildDefs);
      nested->Open();
      values[i] = std::shared_ptr<TDataSet>(std::move(nested));
    }
  }
  return values;
}

void TMemTable::Edit() {
  CheckActive();
  // A second Edit returns here, so values already typed into the buffer are not overwritten from
  // the row.
  if (State() != TDataSetState::dsBrowse) return;
  if (FRows.empty()) {
    Append();
    return;
  }
  FBuffer = FRows[static_cast<std::size_t>(FCursor)]->Current;
  SetState(TDataSetState::dsEdit);
}

void TMemTable::Append() {
  CheckBrowseMode();
  FBuffer = NewRecordValues();
  FInsertAt = static_cast<int>(FRows.size());
  SetState(TDataSetState::dsInsert);
  FBof = FEof = false;
}

void TMemTable::Insert() {
  CheckBrowseMode();
  FBuffer = NewRecordValues();
  // The new row goes in front of the current one: with cursor 2 it becomes index 2 and the former
  // row moves to 3. FCursor stays put until Post, so Cancel returns to the same record.
  FInsertAt = FCursor < 0 ? 0 : FCursor;
  SetState(TDataSetState::dsInsert);
  FBof = FEof = false;
}

void TMemTable::Post() {
  CheckActive();
  if (State() == TDataSetState::dsEdit) {
    TRowData& row = *FRows[static_cast<std::size_t>(FCursor)];
    if (FBuffer != row.Current) {
      // Later edits of a modified or inserted row change only Current. Its change number stays
      // that of the first change, so the row keeps its place in the journal.
      if (FLogChanges && row.RowState == TRowState::rsUnchanged) {
        row.Original = row.Current;
        row.RowState = TRowState::rsModified;
        row.ChangeNumber = FNextChange++;
      }
      row.Current = std::move(FBuffer);
    }
  } else if (State() == TDataSetState::dsInsert) {
    auto row = std::make_shared<TRowData>();
    row->RowID = FNextRowID++;
    row->Current = std::move(FBuffer);
    if (FLogChanges) {
      row->RowState = TRowState::rsInserted;
      row->ChangeNumber = FNextChange++;
    }
    FRows.insert(FRows.begin() + FInsertAt, std::move(row));
    FCursor = FInsertAt;
  } else {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  FBuffer.clear();
  SetState(TDataSetState::dsBrowse);
  FBof = FEof = false;
}

void TMemTable::Cancel() {
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) return;
  FBuffer.clear();
  SetState(TDataSetState::dsBrowse);
  FBof = FEof = FRows.empty();
}

void TMemTable::Delete() {
  CheckActive();
  // The new record exists only in the buffer, so dropping the buffer is the whole deletion and no
  // stored row is touched.
  if (State() == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (FRows.empty()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  // A pending edit is discarded, not posted: the journal shows the values last posted.
  FBuffer.clear();
  SetState(TDataSetState::dsBrowse);
  // This extra reference keeps the row alive after it is erased from FRows.
  std::shared_ptr<TRowData> row = FRows[static_cast<std::size_t>(FCursor)];
  FRows.erase(FRows.begin() + FCursor);
  if (FLogChanges && row->RowState != TRowState::rsInserted) {
    // A modified row already holds the values from before its first edit, which must not be
    // overwritten with the edited ones.
    if (row->RowState == TRowState::rsUnchanged) row->Original = row->Current;
    row->RowState = TRowState::rsDeleted;
    // A modified row gets a new number here, which moves it to the point in the journal where it
    // was deleted.
    row->ChangeNumber = FNextChange++;
    FDeleted.push_back(std::move(row));
  }
  const int count = static_cast<int>(FRows.size());
  // Otherwise the cursor index is unchanged and now marks the following row. Deleting the last of
  // three rows leaves count 2, so cursor 2 becomes 1 and FEof is set; deleting the only row gives
  // cursor -1 with both flags true.
  if (FCursor >= count) {
    FCursor = count - 1;
    FEof = true;
  } else {
    FEof = false;
  }
  FBof = count == 0;
}

// The pointers refer to rows the table owns, so they must not be used after those rows are
// dropped, for example by MergeChangeLog or Close.
std::vector<const TRowData*> TMemTable::Changes() const {
  std::vector<const TRowData*> changes;
  for (const auto& row : FRows)
    if (row->RowState != TRowState::rsUnchanged) changes.push_back(row.get());
  for (const auto& row : FDeleted) changes.push_back(row.get());
  std::sort(changes.begin(), changes.end(),
            [](const TRowData* a, const TRowData* b) { return a->ChangeNumber < b->ChangeNumber; });
  return changes;
}

int TMemTable::ChangeCount() const { return static_cast<int>(Changes().size()); }

const TRowData* TMemTable::CurrentRow() const {
  if (State() == TDataSetState::dsInsert || FCursor < 0) return nullptr;
  return FRows[static_cast<std::size_t>(FCursor)].get();
}

TRowState TMemTable::UpdateStatus() const {
  const TRowData* row = CurrentRow();
  // A record being inserted has no row yet, so it reads as rsUnchanged until it is posted.
  return row ? row->RowState : TRowState::rsUnchanged;
}

void TMemTable::MergeChangeLog() {
  FDeleted.clear();
  for (auto& row : FRows) {
    row->RowState = TRowState::rsUnchanged;
    row->ChangeNumber = 0;
    row->Original.clear();
  }
}

void TMemTable::Normalize(TRecordValues& values) const {
  if (values.size() > FDefs.size()) throw EDatabaseError("Row has more values than the dataset has fields");
  // Every stored row must have exactly one value per field, since ActiveValue indexes without a
  // check.
  values.resize(FDefs.size());
  for (std::size_t i = 0; i < FDefs.size(); ++i) {
    // The usual cases of IsStoredFor, read off the field's kind: null, text, decimal.
    const TStorageKind kind = FKinds[i];
    const TFieldValue& value = values[i];
    if ((value.index() == 0 && kind != TStorageKind::DataSet) ||
        (kind == TStorageKind::String && std::holds_alternative<std::string>(value)) ||
        (kind == TStorageKind::Bcd && std::holds_alternative<TBcd>(value)))
      continue;
    if (TField::IsStoredFor(FDefs[i], value)) continue;
    if (FDefs[i].DataType == ftDataSet && values[i].index() == 0) {
      auto nested = std::make_shared<TMemTable>(FDefs[i].ChildDefs);
      nested->Open();
      values[i] = std::shared_ptr<TDataSet>(std::move(nested));
    } else {
      values[i] = TField::ConvertForStorage(FDefs[i], std::move(values[i]));
    }
  }
}

void TMemTable::AppendRow(TRecordValues values) {
  CheckActive();
  if (State() != TDataSetState::dsBrowse) throw EDatabaseError("Cannot load rows while editing");
  // Conversion may throw, so it comes before the row is created and the id is taken: a failed call
  // leaves the table as it was.
  Normalize(values);
  // Loaded rows come in the tens of thousands and go together: small blocks from the pool.
  auto row = std::allocate_shared<TRowData>(memory::TNodeAllocator<TRowData>());
  row->RowID = FNextRowID++;
  row->Current = std::move(values);
  FRows.push_back(std::move(row));
  if (FCursor < 0) {
    FCursor = 0;
    FBof = true;
    FEof = false;
  }
}

void TMemTable::SwapOnlyRow(TRecordValues& values) {
  CheckActive();
  if (State() != TDataSetState::dsBrowse) throw EDatabaseError("Cannot load rows while editing");
  // The swap is possible only when nothing of the journal would survive it; in other cases the
  // lists are emptied and the row is added anew.
  if (FRows.size() == 1 && FDeleted.empty() && FRows[0]->RowState == TRowState::rsUnchanged) {
    Normalize(values);
    // The row's block is kept; its former values go back to the caller.
    FRows[0]->Current.swap(values);
    FRows[0]->RowID = FNextRowID++;
  } else {
    FRows.clear();
    FDeleted.clear();
    FCursor = -1;
    AppendRow(std::move(values));
    // A moved-from vector has no guaranteed content, so it is emptied explicitly for the caller.
    values.clear();
  }
  SetCursor(0);
  FBof = true;
  FEof = false;
}

void TMemTable::LoadRow(TRowData row) {
  CheckActive();
  if (State() != TDataSetState::dsBrowse) throw EDatabaseError("Cannot load rows while editing");
  Normalize(row.Current);
  if (!row.Original.empty()) Normalize(row.Original);
  if (row.RowID == 0) row.RowID = FNextRowID;
  // Keeps later ids clear of loaded ones: if the next id is 3 and a row arrives with 7, the next
  // becomes 8.
  FNextRowID = std::max(FNextRowID, row.RowID + 1);
  // The number the row came with is ignored and replaced by one from this table's own counter.
  row.ChangeNumber = row.RowState == TRowState::rsUnchanged ? 0 : FNextChange++;
  auto shared = std::make_shared<TRowData>(std::move(row));
  if (shared->RowState == TRowState::rsDeleted) {
    FDeleted.push_back(std::move(shared));
    return;
  }
  FRows.push_back(std::move(shared));
  if (FCursor < 0) {
    FCursor = 0;
    FBof = true;
    FEof = false;
  }
}

const TFieldValue& TMemTable::ActiveValue(int index) const {
  // Fields show unposted values during an edit or insert, because reads come from the buffer until
  // Post or Cancel.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
    return FBuffer[static_cast<std::size_t>(index)];
  if (FCursor < 0) return kNull;
  return FRows[static_cast<std::size_t>(FCursor)]->Current[static_cast<std::size_t>(index)];
}

TFieldValue& TMemTable::EditValue(int index) {
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  return FBuffer[static_cast<std::size_t>(index)];
}

}  // namespace corvalis::db
