// Value tokenizer of the sensor-description file.
//
// How to use: read a value (or a whole "key=value" line) from the file, build a
// decoder on it and ask its getters; nothing here touches a file or raises.
//
//   TString line("Label=\"Probe\",\"U1\"");
//   TStrMultiString label(line);           // GetQuotedItem calls TakeValue itself
//   TString first = label.GetQuotedItem(0); // "Probe"
//
//   TStrDecode d("12, 3.5, \"V\"");
//   int32_t i; float f; OrvKiteSensUnit_t u = {};
//   d.GetSigned(&i); d.GetFloat(&f); d.GetUnit(&u);
//
// The typed getters answer 0 (read), 1 (malformed) or 255 (absent) and always
// move past the item.  Classes derived from TStrDecode override Decode() and
// follow one convention: accessors decode on first use, and while the error
// flag is set they answer fixed defaults.
#ifndef GAUGEBOOK_STRDECODE_H
#define GAUGEBOOK_STRDECODE_H

#include "gaugebook/DecoderRecords.h"

#include <cstdint>
#include <list>
#include <string>

// A text string with the few operations the readers of the file need.
class TString : public std::string {
public:
    TString() = default;
    TString(const char* text) : std::string(text ? text : "") {}
    TString(const std::string& text) : std::string(text) {}

    // Leading, then trailing blanks (" " only); a text of blanks only stays.
    void TrimLeft();
    void TrimRight();
    void Trim();
    // The part before the first "=", trimmed; empty when "=" is missing or first.
    TString KeyPart() const;
    // The part after the first "=" (empty for "Key="); the whole text without "=".
    TString ValuePart() const;
    // Text becomes prefix followed by n in decimal ("Sensor", 12 -> "Sensor12").
    void SetNumbered(const char* prefix, uint16_t n);
    // The decimal number (0 to 65535) behind the first count characters, which
    // must equal prefix exactly; -1 otherwise.
    int32_t NumberAfter(const char* prefix, int32_t count) const;
    // Date "year/month/day" as seconds since 1970-01-01 00:00 UTC.  Result 0
    // read, 1 malformed (*time 0).  Dates that do not fit a signed 32-bit count
    // (before 1970, from 2038-01-20 on) give *time -1 with result 0.
    uint8_t GetDate(int32_t* time) const;
    // The same date as a 64-bit count (no range limit besides the calendar).
    uint8_t GetDate64(int64_t* time) const;
};

// Text with a read cursor handing out the items of a value one after another.
class TStrDecode : public TString {
public:
    TStrDecode() = default;
    TStrDecode(const char* text) : TString(text) {}
    TStrDecode(const std::string& text) : TString(text) {}
    virtual ~TStrDecode() = default;

    virtual void Decode() {}

    void Reset();
    void TakeValue();
    void Quote();

    TString GetItem(bool advance);
    void Skip(int32_t n);
    void SkipBlanks();
    void SetEnd();

    int32_t FindKeyword(const char* const* table, int32_t count, bool advance, bool digitMayFollow);
    int32_t FindKeywordNumber(const char* const* table, int32_t count, int32_t* number);
    int32_t FindKeywordSet(const char* const* table, int32_t count, int32_t* first);
    int32_t GetQuoted(TString* out, bool advance);

    uint8_t GetSigned(int32_t* v);
    uint8_t GetUnsigned(uint32_t* v);
    uint8_t GetBool(uint32_t* v);
    uint8_t GetFloat(float* v);
    // Parse at a position without moving the cursor: 0 read, 1 malformed.
    // Integers out of 32-bit range and floats out of single range are malformed.
    uint8_t ParseSigned(int32_t* v, int32_t position) const;
    uint8_t ParseUnsigned(uint32_t* v, int32_t position) const;
    uint8_t ParseFloat(float* v, int32_t position) const;

    int32_t GetUnit(OrvKiteSensUnit_t* unit);
    int32_t GetEnumItems(OrvKiteSensEnumItem_t* items, int32_t max);
    uint8_t GetVersion(int16_t* major, int16_t* minor) const;

    bool IsDecoded() const { return m_bDecoded != 0; }
    bool IsError() const { return m_bError != 0; }
    int32_t Cursor() const { return m_iCursor; }
    void SetCursor(int32_t cursor) { m_iCursor = cursor; }

protected:
    // Characters left behind the cursor (0 when the cursor is at or past the end).
    int32_t Remaining() const;
    void SetError() { m_bError = 1; }
    void SetDecoded() { m_bDecoded = 1; }
    // Typed getter frame: absent item 255, else the parse's answer; moves on.
    template <typename T, typename Parse>
    uint8_t GetTyped(T* v, Parse parse);
    void DecodeIfNeeded()
    {
        if (!m_bDecoded)
            Decode();
    }

    uint8_t m_bDecoded = 0;
    uint8_t m_bError = 0;
    int32_t m_iCursor = 0;
    // Length of the keyword that FindKeyword matched last (0 when none).
    int32_t m_iLastKeywordLength = 0;
};

// Lists of quoted strings.
class TStrMultiString : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    // Appends every quoted string of the value; number appended, -1 malformed.
    int32_t GetList(std::list<TString>* out);
    // The n-th (from 0) quoted string of a value or of a "Key=value" line (a key
    // in front of the first quote is skipped); empty when none.
    TString GetQuotedItem(int32_t n);
};

// Class description: two plain items (class name, sub-class name).
class TStrSensClassDescr : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    TString m_First;
    TString m_Second;
};

#endif // GAUGEBOOK_STRDECODE_H
