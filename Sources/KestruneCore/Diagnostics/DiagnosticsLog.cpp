/*
 * Keeps a diagnostics folder. It resolves the folder's absolute path, appends install events as
 * canonical JSON lines with POSIX open, write and close, reads them back with a strict decoder,
 * and replaces the two reports atomically through FileSystem. encode and decode define the line
 * format together. A line holds message, an optional progress with 4 decimals, an optional
 * redactedDetail, the raw values of status and step, and a timestamp in seconds with 3 decimals.
 * Every writer creates the folder first, so no call order is needed.
 */
#include "Diagnostics/DiagnosticsLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "Diagnostics/DiagnosticsModels.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

constexpr std::string_view kInvalidEventLine = "invalid install event line";
constexpr int kProgressDecimals = 4;
constexpr int kTimestampDecimals = 3;

std::string withoutTrailingSlashes(std::string path) {
    // A lone "/" is kept, and "a/b//" becomes "a/b".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string absolutePath(std::string_view path) {
    if (path.starts_with('/')) {
        return withoutTrailingSlashes(std::string(path));
    }
    // getcwd with a null buffer allocates the result, and unique_ptr frees it with std::free. If
    // it fails, the relative path is kept unchanged.
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        return withoutTrailingSlashes(std::string(path));
    }
    return withoutTrailingSlashes(FileSystem::join(cwd.get(), path));
}

// Locale-independent "%.<decimals>f".
std::string fixedDecimal(double value, int decimals) {
    char buffer[512];  // the longest double in fixed notation has 309 integral digits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::optional<double> readDouble(std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "1.5x" is rejected, and so is a value out of range for a
    // double.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

[[noreturn]] void invalidLine() {
    throw PythonJSONError::syntax(std::string(kInvalidEventLine));
}

JSONValue encode(const InstallEvent& event) {
    using namespace std::chrono;
    JSONValue::Object members;
    members.emplace("message", JSONValue::string(event.message));
    // NaN and infinities are omitted rather than written.
    if (event.progress && std::isfinite(*event.progress)) {
        members.emplace("progress", JSONValue::number(fixedDecimal(*event.progress, kProgressDecimals)));
    }
    if (event.redactedDetail) {
        members.emplace("redactedDetail", JSONValue::string(*event.redactedDetail));
    }
    members.emplace("status", JSONValue::string(std::string(rawValue(event.status))));
    members.emplace("step", JSONValue::string(std::string(rawValue(event.step))));
    // For example, 1.5 s after the epoch is written as "1.500".
    const double seconds = duration<double>(event.timestamp.time_since_epoch()).count();
    members.emplace("timestamp", JSONValue::number(fixedDecimal(seconds, kTimestampDecimals)));
    return JSONValue::object(std::move(members));
}

// Seconds since 1970 to the clock's resolution. Whole microseconds are kept exactly (a double does not hold
// a present-day date to the nanosecond); a date the clock cannot hold is no valid event.
std::chrono::system_clock::time_point timestampFromSeconds(double seconds) {
    // For example, 1.2345678 s rounds to 1234568 µs. 9.2e15 µs times 1000 is 9.2e18 ns, which is
    // still below 2^63. Because the test is written as !(x < limit), NaN is rejected too.
    const double micros = std::round(seconds * 1e6);
    constexpr double kLimit = 9.2e15;  // microseconds whose nanoseconds still fit in 64 bits
    if (!(std::fabs(micros) < kLimit)) {
        invalidLine();
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(static_cast<std::int64_t>(micros))));
}

InstallEvent decode(const JSONValue& value) {
    const JSONValue::Object* object = value.objectValue();
    // A non-object and an empty object are both invalid lines.
    if (object == nullptr || object->empty()) {
        invalidLine();
    }
    const auto text = [&](std::string_view key) -> const std::string* {
        const JSONValue* member = value[key];
        return member != nullptr ? member->stringValue() : nullptr;
    };
    const auto number = [&](std::string_view key) -> std::optional<double> {
        const JSONValue* member = value[key];
        const std::string* literal = member != nullptr ? member->numberText() : nullptr;
        // The member must be a JSON number; a string such as "12" does not count.
        return literal != nullptr ? readDouble(*literal) : std::nullopt;
    };

    InstallEvent event;
    const std::string* step = text("step");
    // step, status, message and timestamp are required, and each must be present and recognized or
    // the whole line is invalid.
    const auto stepCase = step != nullptr ? installStepFromRawValue(*step) : std::nullopt;
    if (!stepCase) {
        invalidLine();
    }
    event.step = *stepCase;
    const std::string* status = text("status");
    const auto statusCase = status != nullptr ? installStatusFromRawValue(*status) : std::nullopt;
    if (!statusCase) {
        invalidLine();
    }
    event.status = *statusCase;
    const std::string* message = text("message");
    if (message == nullptr) {
        invalidLine();
    }
    event.message = *message;
    const auto seconds = number("timestamp");
    if (!seconds) {
        invalidLine();
    }
    event.timestamp = timestampFromSeconds(*seconds);

    // A progress that is absent or not a number is left absent rather than making the line
    // invalid.
    event.progress = number("progress");
    if (const std::string* detail = text("redactedDetail")) {
        event.redactedDetail = *detail;
    }
    return event;
}

void writeAllOrThrow(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        // Partial writes are continued, and EINTR is retried; any other error throws with the
        // path.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot append to \"" + path + "\"");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

DiagnosticsLog::DiagnosticsLog(std::string_view logsDirectory, std::string_view appName)
    : directory_(withoutTrailingSlashes(FileSystem::join(absolutePath(logsDirectory), appName))) {}

DiagnosticsLog::DiagnosticsLog(std::string directory) : directory_(std::move(directory)) {}

std::string DiagnosticsLog::pathOf(std::string_view fileName) const {
    // Resolving again here makes a relative directory from the explicit constructor follow the
    // current directory at each call.
    return FileSystem::join(absolutePath(directory_), fileName);
}

std::string DiagnosticsLog::eventsPath() const {
    return pathOf(DiagnosticsConstants::installEventsFilename);
}

std::string DiagnosticsLog::reportPath() const {
    return pathOf(DiagnosticsConstants::diagnosticReportFilename);
}

std::string DiagnosticsLog::supportReportPath() const {
    return pathOf(DiagnosticsConstants::supportReportFilename);
}

void DiagnosticsLog::ensureDirectory() const {
    FileSystem::createDirectories(directory_);
}

void DiagnosticsLog::appendEvent(const InstallEvent& event) const {
    ensureDirectory();
    // The line is built in full before opening, so a failure while encoding leaves the file
    // untouched.
    const std::string line = PythonJSON::dumpsCanonical(encode(event)) + "\n";
    const std::string path = eventsPath();
    int fd;
    do {
        // The flags create the file if needed and append to its end. O_CLOEXEC keeps the
        // descriptor out of child processes.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open \"" + path + "\"");
    }
    try {
        writeAllOrThrow(fd, line, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only here; a line that may be lost is not a success.
    if (::close(fd) != 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "cannot close \"" + path + "\"");
    }
}

std::vector<InstallEvent> DiagnosticsLog::readEvents() const {
    const std::string path = eventsPath();
    std::string text;
    try {
        // Anything but a plain file counts as unreadable; a FIFO would block the read.
        if (!FileSystem::isRegularFile(path)) {
            return {};
        }
        text = FileSystem::readFile(path);
    } catch (const std::system_error&) {
        return {};
    }
    // Invalid UTF-8 gives an empty list, whereas a bad line throws.
    if (!Unicode::isValidUTF8(text)) {
        return {};
    }

    std::vector<InstallEvent> events;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        // "\r\n" is one character, not a line feed: such a line runs on into the next.
        const bool lineEnd = at == text.size() || (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'));
        if (!lineEnd) {
            continue;
        }
        // Empty lines, including the empty tail after a final "\n", are skipped; a line holding
        // only spaces still goes to the parser.
        if (at > start) {
            events.push_back(decode(PythonJSON::parse(std::string_view(text).substr(start, at - start))));
        }
        start = at + 1;
    }
    return events;
}

void DiagnosticsLog::writeReportJSON(const JSONValue& value) const {
    ensureDirectory();
    // The indented dump gets a final "\n", unlike the support report, which is written as given.
    FileSystem::writeAtomically(reportPath(), PythonJSON::dumpsSortedIndent2(value) + "\n");
}

void DiagnosticsLog::writeSupportReport(std::string_view text) const {
    ensureDirectory();
    FileSystem::writeAtomically(supportReportPath(), text);
}

}  // namespace kestrune
