#include "core/record_json.h"

#include <charconv>

namespace RecordJson {

namespace {

void appendUtf8(std::string &out, const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The p < end test comes before *p, so a high surrogate at
        // the end of the text counts as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only the lone half is consumed; the unit after it is decoded on its own.
            c = 0xFFFD;
        }
        // The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3
        // A9.
        if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

const char *typeName(const Json &value)
{
    // type_name() says just "number" for every numeric value, which would not explain why an
    // integer field refused 1.5.
    if (value.is_number_float())
        return "a fractional number";
    return value.type_name();
}

} // namespace

std::string toUtf8(const QString &text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    appendUtf8(out, text);
    return out;
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

FieldReader::FieldReader(const Json &object, const char *recordName)
    : m_object(object)
    , m_recordName(recordName)
{
    // Setting the error here makes ok() false from the start, so the reads that follow return
    // defaults and this message is the one reported.
    if (!object.is_object())
        m_error = QStringLiteral("%1: expected a JSON object, got %2")
                      .arg(QLatin1String(recordName), QLatin1String(object.type_name()));
}

const Json *FieldReader::find(const char *key) const
{
    // After a failure every key looks absent. Optional readers then take their fallback path,
    // while required ones must test ok() before they treat nullptr as a missing key.
    if (!ok())
        return nullptr;
    const auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

void FieldReader::fail(const char *key, const char *why)
{
    // Later failures are dropped, so error() names the first bad field in reading order.
    if (ok())
        m_error = QStringLiteral("%1: \"%2\" %3")
                      .arg(QLatin1String(m_recordName), QLatin1String(key), QLatin1String(why));
}

QString FieldReader::requiredText(const char *key)
{
    const Json *v = find(key);
    if (!ok())
        return {};
    if (!v) {
        fail(key, "is missing");
        return {};
    }
    if (!v->is_string()) {
        fail(key, v->is_null() ? "is null, text expected" : "is not text");
        return {};
    }
    return fromUtf8(v->get_ref<const std::string &>());
}

std::optional<QString> FieldReader::optionalText(const char *key)
{
    const Json *v = find(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        fail(key, "is not text");
        return std::nullopt;
    }
    return fromUtf8(v->get_ref<const std::string &>());
}

qint64 FieldReader::requiredInt(const char *key, qint64 min, qint64 max)
{
    const Json *v = find(key);
    if (!ok())
        return 0;
    if (!v || v->is_null()) {
        fail(key, v ? "is null, an integer expected" : "is missing");
        return 0;
    }
    // Absent and null are ruled out by now, so the 0 comes back only together with an error; type
    // and range are checked there.
    return optionalInt(key, 0, min, max);
}

qint64 FieldReader::optionalInt(const char *key, qint64 fallback, qint64 min, qint64 max)
{
    const Json *v = find(key);
    if (!v || v->is_null())
        return fallback;
    // True for signed and unsigned integers alike, but not for a number parsed as floating point,
    // so 3.0 is refused.
    if (!v->is_number_integer()) {
        if (ok())
            m_error = QStringLiteral("%1: \"%2\" is %3, an integer expected")
                          .arg(QLatin1String(m_recordName), QLatin1String(key),
                               QLatin1String(typeName(*v)));
        return fallback;
    }
    bool inRange;
    qint64 value = 0;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // Compared as unsigned, before the cast to qint64: 9223372036854775808 exceeds the largest
        // qint64 and is refused instead of turning negative. A min of zero or less is skipped
        // because any unsigned value meets it, and a negative min would become huge when cast.
        inRange = u <= std::uint64_t(max) && (min <= 0 || u >= std::uint64_t(min));
        value = qint64(u);
    } else {
        value = v->get<std::int64_t>();
        inRange = value >= min && value <= max;
    }
    if (!inRange) {
        fail(key, "is out of range");
        return fallback;
    }
    return value;
}

bool FieldReader::optionalBool(const char *key, bool fallback)
{
    const Json *v = find(key);
    if (!v || v->is_null())
        return fallback;
    if (!v->is_boolean()) {
        fail(key, "is not a boolean");
        return fallback;
    }
    return v->get<bool>();
}

std::optional<LocalDateTime> FieldReader::optionalDateTime(const char *key)
{
    const std::optional<QString> text = optionalText(key);
    // Covers absent, null and not text; in the last case optionalText has already recorded the
    // error.
    if (!text)
        return std::nullopt;
    auto parsed = LocalDateTime::parse(*text);
    if (!parsed)
        fail(key, "is not an ISO 8601 date-time");
    return parsed;
}

void appendKey(std::string &out, const char *key, bool first)
{
    if (!first)
        out.push_back(',');
    out.push_back('"');
    // The key is copied unescaped, so it must not contain quotes, backslashes or control
    // characters.
    out.append(key);
    out.append("\":");
}

void appendString(std::string &out, const QString &text)
{
    out.push_back('"');
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *end = p + text.size();
    // Fast path for the common case of runs that need no escaping.
    while (p < end) {
        const char16_t *run = p;
        // Stops at whatever needs an escape or more than one byte; units in the run are plain
        // ASCII, so one unit becomes one byte.
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\')
            ++p;
        if (p > run) {
            const size_t at = out.size();
            out.resize(at + size_t(p - run));
            char *o = out.data() + at;
            for (const char16_t *q = run; q < p; ++q)
                *o++ = char(*q);
        }
        if (p >= end)
            break;
        const char16_t c = *p;
        if (c >= 0x80) {
            const char16_t *wide = p;
            // The whole non-ASCII run is converted at once. Unit by unit, a surrogate pair would
            // be split and come out as two U+FFFD.
            while (p < end && *p >= 0x80)
                ++p;
            appendUtf8(out, QString::fromRawData(reinterpret_cast<const QChar *>(wide),
                                                 qsizetype(p - wide)));
            continue;
        }
        ++p;
        switch (c) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'\b':
            out.append("\\b");
            break;
        case u'\t':
            out.append("\\t");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\f':
            out.append("\\f");
            break;
        case u'\r':
            out.append("\\r");
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.push_back('"');
}

void appendOptionalString(std::string &out, const std::optional<QString> &text)
{
    if (text)
        appendString(out, *text);
    else
        out.append("null");
}

void appendInt(std::string &out, qint64 value)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminating zero, hence the append up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendBool(std::string &out, bool value)
{
    out.append(value ? "true" : "false");
}

Json optionalToJson(const std::optional<QString> &text)
{
    return text ? Json(toUtf8(*text)) : Json(nullptr);
}

} // namespace RecordJson
