#pragma once
// Datasets: an ordered field list over records, with a cursor and the browse / edit / insert
// states.
//
// Cursor contract (what converters and storage code rely on):
// - IsEmpty() is true when the dataset holds no posted record, a closed dataset included.
// - First() makes record 1 current; Next() moves on, and on the last record sets Eof() instead;
//   Last() sets Eof() too. Bof()/Eof() are both true on an empty dataset.
// - RecNo() is the 1-based number of the current record (0 when there is none or a new record
//   is being inserted); SetRecNo(n) moves to record n and raises EDatabaseError for a number
//   outside 1..RecordCount().
// - Bookmarks name records, not positions: they stay valid until their record is deleted.
// - Edit() puts the current record in edit state; on a dataset without records it starts a new
//   record (as Append). Append()/Insert() start a new record at the end / before the current one.
//   Moving the cursor, Append() and Insert() first post a pending edit; Close() cancels it.
// - Post() stores the edit or the new record and leaves the cursor on it; Cancel() drops it.
// - Delete() removes the current record (or cancels a new one) and makes the following record
//   current; deleting the last record makes the new last one current and sets Eof().
// Field writes need edit or insert state (EDatabaseError otherwise).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/dataset/Field.h"

namespace corvalis::db {

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// Names one record; an empty bookmark (Id 0) names none.
struct TBookmark {
  std::uint64_t Id = 0;
  bool Empty() const { return Id == 0; }
};

class TDataSet {
public:
  TDataSet() = default;
  virtual ~TDataSet() = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField& Fields(int index) const { return *FFields.at(static_cast<std::size_t>(index)); }
  // Look-up without regard to ASCII letter case; nullptr / EDatabaseError when absent.
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;

  TDataSetState State() const { return FState; }
  bool Active() const { return FState != TDataSetState::dsInactive; }
  virtual void Open() = 0;
  virtual void Close() = 0;

  virtual bool IsEmpty() const = 0;
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual int RecordCount() const = 0;
  virtual int RecNo() const = 0;
  virtual void SetRecNo(int recNo) = 0;

  virtual TBookmark GetBookmark() const = 0;
  virtual bool BookmarkValid(const TBookmark& bookmark) const = 0;
  virtual void GotoBookmark(const TBookmark& bookmark) = 0;
  void FreeBookmark(TBookmark& bookmark) { bookmark = TBookmark(); }

  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void Insert() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;

protected:
  friend class TField;
  // The active record's value (the edit buffer while editing or inserting); a null value when
  // there is no active record.
  virtual const TFieldValue& ActiveValue(int index) const = 0;
  // The edit buffer's slot; EDatabaseError unless editing or inserting.
  virtual TFieldValue& EditValue(int index) = 0;

  void SetFields(const std::vector<TFieldDef>& defs);
  void AddField(const TFieldDef& def);
  void SetState(TDataSetState state) { FState = state; }

private:
  std::vector<std::unique_ptr<TField>> FFields;
  TDataSetState FState = TDataSetState::dsInactive;
};

}  // namespace corvalis::db
