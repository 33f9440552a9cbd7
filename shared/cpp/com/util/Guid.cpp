// GUIDs on streams and from strings.
#include "com/util/Guid.h"

#include "com/sys/FatalAssert.h"

#include <istream>
#include <ostream>

namespace {

// The class library's text for a failed OLE result.
std::string OleErrorText(HRESULT hr)
{
    if (hr == CO_E_CLASSSTRING) {
        return "Invalid class string";
    }
    if (hr == E_INVALIDARG) {
        return "The parameter is incorrect";
    }
    return "Unspecified error";
}

} // namespace

std::istream& operator>>(std::istream& is, GUID& guid)
{
    if (!is.good()) {
        com::sys::FatalAssertionFailed("is.good()", __FILE__, __LINE__);
    }
    char buffer[40] = {};
    is.read(buffer, 38);
    if (is.gcount() < 38) {
        return is; // the stream has failed at the end of its input
    }
    GUID g;
    if (FAILED(CLSIDFromString(buffer, &g))) {
        is.clear(std::ios::badbit);
        return is;
    }
    guid = g;
    return is;
}

std::ostream& operator<<(std::ostream& os, const GUID& guid)
{
    if (!os.good()) {
        com::sys::FatalAssertionFailed("os.good()", __FILE__, __LINE__);
    }
    LPOLESTR text = nullptr;
    if (SUCCEEDED(StringFromCLSID(guid, &text))) {
        os << text;
        CoTaskMemFree(text);
    }
    return os;
}

namespace com::util {

GUID StringToGUID(const std::string& text)
{
    GUID g;
    HRESULT hr = CLSIDFromString(text.c_str(), &g);
    if (FAILED(hr) || text.size() != 38) {
        throw GUID_error(OleErrorText(FAILED(hr) ? hr : CO_E_CLASSSTRING));
    }
    return g;
}

} // namespace com::util
