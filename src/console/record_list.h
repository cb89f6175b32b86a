// The list pattern shared by the Time Schedule and Web Filter dialogs, apart from their widgets:
// a copy of the whole list, the edited index (the record shown; equal to the list length while a
// new record is being prepared) and the prepared record.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account.h"
#include "config/fixed_text.h"

// A new record's name: format holds one "%d", given the 1-based position.
inline std::string NumberedRecordName(const char* format, std::size_t position) {
    char name[kRecordNameSize];
    std::snprintf(name, sizeof name, format, static_cast<int>(position));
    return name;
}

// What a list dialog that ended with OK tells its opener beside the list itself.
struct RecordListOutcome {
    // For each record the dialog was given, its position in the edited list, -1 when deleted.
    std::vector<int> positions;
    // The position of the record shown when OK was pressed.
    int shown = 0;
};

// What the list dialogs' common part needs of a list, whatever its records.
class RecordListModel {
  public:
    virtual ~RecordListModel() = default;
    virtual int Edited() const = 0;
    virtual bool Preparing() const = 0;
    virtual bool Full() const = 0;
    virtual std::vector<std::string> Names() const = 0;
    virtual std::string ShownName() const = 0;
    virtual bool New() = 0;
    virtual void Select(int index) = 0;
    virtual void Delete() = 0;
};

template <class Record>
class RecordList : public RecordListModel {
  public:
    // defaults: a record with the default fields and no name. An index outside a non-empty list
    // shows the first record; an empty list prepares a new record at 0.
    RecordList(std::vector<Record> records, int index, const char* nameFormat, Record (*defaults)())
        : records_(std::move(records)), nameFormat_(nameFormat), defaults_(defaults) {
        originalCount_ = records_.size();
        if (records_.size() > kMaxListRecords) records_.resize(kMaxListRecords);
        origins_.resize(records_.size());
        for (std::size_t i = 0; i < origins_.size(); ++i) origins_[i] = static_cast<int>(i);
        if (records_.empty())
            Prepare();
        else
            edited_ = index >= 0 && static_cast<std::size_t>(index) < records_.size() ? index : 0;
    }

    const std::vector<Record>& Records() const { return records_; }
    std::vector<Record> TakeRecords() { return std::move(records_); }
    int Edited() const override { return edited_; }
    bool Preparing() const override { return static_cast<std::size_t>(edited_) >= records_.size(); }
    bool Full() const override { return records_.size() >= kMaxListRecords; }
    const Record& Shown() const {
        return Preparing() ? prepared_ : records_[static_cast<std::size_t>(edited_)];
    }
    std::vector<std::string> Names() const override {
        std::vector<std::string> names;
        names.reserve(records_.size());
        for (const Record& r : records_) names.emplace_back(FieldName(r));
        return names;
    }
    std::string ShownName() const override { return FieldName(Shown()); }

    // Where each record the list was opened with is now: its new position, or -1 when it was
    // deleted. Accounts name their filter and schedule by position, so an opener that takes the
    // edited list renumbers them with this.
    std::vector<int> PositionsOfOriginals() const {
        std::vector<int> positions(originalCount_, -1);
        for (std::size_t i = 0; i < origins_.size(); ++i)
            if (origins_[i] >= 0) positions[static_cast<std::size_t>(origins_[i])] = static_cast<int>(i);
        return positions;
    }

    // Stores the fields shown into the record at the edited index, or appends them as a new
    // record. False (nothing stored) only when a new record would pass the list's limit.
    bool Save(const Record& shown) {
        if (!Preparing()) {
            records_[static_cast<std::size_t>(edited_)] = shown;
            return true;
        }
        if (Full()) return false;
        records_.push_back(shown);
        origins_.push_back(-1);
        edited_ = static_cast<int>(records_.size()) - 1;
        return true;
    }

    // Prepares a new record after the last one; false (nothing changed) when the list is full.
    bool New() override {
        if (Full()) return false;
        Prepare();
        return true;
    }

    void Select(int index) override {
        if (index >= 0 && static_cast<std::size_t>(index) < records_.size()) edited_ = index;
    }

    // Removes the record at the edited index; the one after it is shown, or the one before when
    // it was the last, or a new record named with 1 when the list is now empty.
    void Delete() override {
        if (Preparing()) return;
        records_.erase(records_.begin() + edited_);
        origins_.erase(origins_.begin() + edited_);
        if (static_cast<std::size_t>(edited_) == records_.size()) --edited_;
        if (records_.empty()) Prepare();
    }

  private:
    static std::string FieldName(const Record& r) {
        return std::string(r.Name, ::strnlen(r.Name, sizeof r.Name));
    }

    void Prepare() {
        edited_ = static_cast<int>(records_.size());
        prepared_ = defaults_();
        CopyText(prepared_.Name, NumberedRecordName(nameFormat_, records_.size() + 1));
    }

    std::vector<Record> records_;
    // The position each record had when the list was opened, -1 for one added since.
    std::vector<int> origins_;
    std::size_t originalCount_ = 0;
    const char* nameFormat_;
    Record (*defaults_)();
    Record prepared_{};
    int edited_ = 0;
};
