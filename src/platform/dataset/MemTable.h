#pragma once
// TMemTable: a dataset that keeps its records in memory, with a change log.
//
// Every record carries a row id and a row state. While LogChanges() is on (the default), Post
// and Delete journal their changes: a posted new record is rsInserted; the first posted edit of
// an unchanged record makes it rsModified and keeps its values before the edit as the original
// ones; deleting an unchanged or modified record keeps it, with its original values, as
// rsDeleted outside the visible records; deleting an inserted record forgets it. An edit that
// changes no value journals nothing. Changes() lists the journal in the order the changes were
// made; MergeChangeLog() accepts them all (every record unchanged, the deleted ones gone).
//
// Nested datasets (ftDataSet fields) are TMemTables built from the field's ChildDefs; each
// record has its own, created with the record.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace corvalis::db {

enum class TRowState : std::uint8_t { rsUnchanged, rsInserted, rsModified, rsDeleted };

struct TRowData {
  std::uint32_t RowID = 0;
  TRowState RowState = TRowState::rsUnchanged;
  // The order of the row's change in the journal (0 for an unchanged row).
  std::uint32_t ChangeNumber = 0;
  TRecordValues Current{};   // the visible values (for rsDeleted, the values when deleted)
  TRecordValues Original{};  // the values before the first change; empty unless modified or deleted
};

class TMemTable : public TDataSet {
public:
  TMemTable() = default;
  explicit TMemTable(std::vector<TFieldDef> defs);

  // Definitions can change only while the table is closed; each adds a field at the end.
  void AddFieldDef(TFieldDef def);
  // Drops every definition (closed tables only).
  void ClearFieldDefs();
  const std::vector<TFieldDef>& FieldDefs() const { return FDefs; }

  void Open() override;
  void CreateDataSet() { Open(); }
  // Cancels a pending edit and drops every record and the journal.
  void Close() override;
  // Drops every record and the journal; the table stays open.
  void EmptyDataSet();

  bool IsEmpty() const override;
  bool Eof() const override { return FEof; }
  bool Bof() const override { return FBof; }
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  int RecordCount() const override { return static_cast<int>(FRows.size()); }
  int RecNo() const override;
  void SetRecNo(int recNo) override;

  TBookmark GetBookmark() const override;
  bool BookmarkValid(const TBookmark& bookmark) const override;
  void GotoBookmark(const TBookmark& bookmark) override;

  void Edit() override;
  void Append() override;
  void Insert() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;

  // ---- change log ----
  bool LogChanges() const { return FLogChanges; }
  void SetLogChanges(bool value) { FLogChanges = value; }
  // Inserted, modified and deleted rows in journal order.
  std::vector<const TRowData*> Changes() const;
  int ChangeCount() const;
  // Row state of the current record (rsUnchanged when there is none).
  TRowState UpdateStatus() const;
  // The current record's row (nullptr when there is none).
  const TRowData* CurrentRow() const;
  void MergeChangeLog();

  // ---- loading (no journal, no read-only check, no state change) ----
  // Adds an unchanged record at the end; values are converted to the fields' storage kinds
  // (EDatabaseError when one cannot be); missing trailing values are null, nested datasets
  // are created when absent. The table must be open and in browse state.
  void AppendRow(TRecordValues values);
  // Holds the values as the table's only record, unchanged, and puts the cursor on it; the
  // records held before are dropped (their bookmarks are no longer valid). For walking rows
  // one at a time without keeping them. Values are converted as AppendRow converts them.
  // `values` is left with the values of the record that was the only one before (or empty),
  // so a caller that fills it again reuses their room.
  void SwapOnlyRow(TRecordValues& values);
  // Adds a row as a change log holds it (a delta read back): rsDeleted rows go to the journal
  // only; the others become visible records. Journal order follows the calls.
  void LoadRow(TRowData row);

protected:
  const TFieldValue& ActiveValue(int index) const override;
  TFieldValue& EditValue(int index) override;

private:
  void CheckActive() const;
  void CheckBrowseMode();  // posts a pending edit
  TRecordValues NewRecordValues() const;
  void Normalize(TRecordValues& values) const;
  void SetCursor(int index);
  void ForgetRows();  // drops the records, the journal and the buffer; the state stays

  std::vector<TFieldDef> FDefs;
  std::vector<TStorageKind> FKinds;                 // each definition's storage kind
  std::vector<std::shared_ptr<TRowData>> FRows;     // visible records, in order
  std::vector<std::shared_ptr<TRowData>> FDeleted;  // journaled deletions
  TRecordValues FBuffer;                            // the edit / insert buffer
  int FCursor = -1;                                 // index into FRows, -1 when empty
  int FInsertAt = 0;                                // where a new record goes
  bool FEof = true;
  bool FBof = true;
  bool FLogChanges = true;
  std::uint32_t FNextRowID = 1;
  std::uint32_t FNextChange = 1;
};

}  // namespace corvalis::db
