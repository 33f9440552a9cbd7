// The conversion's own reader of the keys it needs from an order's request
// file.  Every call reads the file anew.
//
// Usage:
//   HarlVontar::TOrvRequestFile req(path);
//   GUID model = req.GetEquipmentGUID();
//   GUID type = req.GetQuantityType(1);        // requests are 1..NbRequest
//   double from = req.GetFromDate(1);          // "2007-03-15" or "2007-03-15 10:20:30"
#pragma once

#include "platform/win32/Guid.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace HarlVontar {

class TOrvRequestFile {
public:
    class EmptyFileName : public std::runtime_error {
    public:
        EmptyFileName() : std::runtime_error("Filename not specified") {}
    };
    class InvalidRequestNumber : public std::logic_error {
    public:
        explicit InvalidRequestNumber(uint32_t n)
            : std::logic_error("Invalid request number " + std::to_string(n))
        {}
    };
    class UnsupportedRequestType : public std::logic_error {
    public:
        explicit UnsupportedRequestType(uint32_t type)
            : std::logic_error("Unsupported request type " + std::to_string(type))
        {}
    };
    // A text value longer than the reader takes whole.
    class ValueTooLong : public std::runtime_error {
    public:
        explicit ValueTooLong(const std::string& key) : std::runtime_error("Value of " + key + " too long") {}
    };

    explicit TOrvRequestFile(const std::string& fileName);
    virtual ~TOrvRequestFile() = default;

    GUID GetEquipmentGUID() const;
    uint32_t GetNominalFrequency() const;
    uint32_t GetDeviceSN() const;
    uint32_t GetNbRequest() const;
    // "Request<n>"; InvalidRequestNumber unless 1 <= n <= NbRequest.
    std::string GetRequestSection(uint32_t n) const;
    // 2: ID_QT_WAVEFORM, 100: ID_QT_VALUELOG; UnsupportedRequestType otherwise.
    GUID GetQuantityType(uint32_t n) const;
    uint32_t GetRequestType(uint32_t n) const;
    double GetFromDate(uint32_t n) const;
    double GetToDate(uint32_t n) const;
    std::string GetExportPath() const;
    const std::string& GetFileName() const { return m_FileName; }

    // year-month-day, each field decimal digits (leading zeros allowed),
    // optionally followed by a blank or 'T' and hh:mm[:ss[.mmm]].
    // Sysutils::EConvertError for anything else or a date outside the calendar.
    static double ParseDate(const std::string& text);
    // Without its leading "0" characters, unless it is made of zeros only.
    static std::string StripLeadingZeros(const std::string& text);

private:
    std::string ReadText(const std::string& section, const std::string& key) const;
    uint32_t ReadUnsigned(const std::string& section, const std::string& key, uint32_t def) const;

    std::string m_FileName;
};

} // namespace HarlVontar
