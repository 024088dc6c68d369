/*
 * Builds the exporter's settings record from a request, writes it for the plug-in to load, and
 * reads back the export type the exporter ran with. makeRecord starts from the defaults and puts
 * in each option the request sets. It passes the two roots, and the output name it does not keep,
 * through toTextField, which turns UTF-8 into fixed 256-byte fields in the system code page.
 * writeSettingsFile and exportedType share one layout: an int32 version followed by the raw
 * record. A reader that meets another version, a short file or no regular file keeps the request's
 * type.
 */
#include "tools/exporthost/settingsrecord.h"

#include "engine/foundation/zelkfilepkg.h"
#include "platform/winui/codepage.h"
#include "platform/posix/regularfile.h"
#include "platform/winui/messagebox.h"
#include "tools/exporthost/paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace VellExport {

namespace fs = std::filesystem;
using MaxSDK::SceneExportBlock;

namespace {

// UTF-8 text in the system code page, refused when it has characters the
// code page lacks or does not fit a 256-byte field.
bool toTextField(const std::string& utf8, const char* what, char (&field)[256], std::string& error)
{
    // The field is zeroed first, so a refused text leaves it empty and an accepted one is always
    // followed by a zero byte.
    std::memset(field, 0, sizeof field);
    const std::u16string wide = Platform::utf8ToUtf16String(utf8);
    // The conversion's replacement character marks input that was not UTF-8, so any text holding
    // it is refused.
    if (wide.find(u'\uFFFD') != std::u16string::npos) {
        error = std::string("the ") + what + " is not UTF-8 text";
        return false;
    }
    std::string bytes;
    // Fails when a character has no exact form in the code page, rather than writing a substitute
    // byte.
    if (!Platform::toMultiByteExact(Platform::CP_ACP, wide, bytes)) {
        error = std::string("the ") + what + " \"" + utf8 + "\" cannot be written in the system code page (" +
                Platform::systemCodePage() + ")";
        return false;
    }
    // 255 bytes at most, so the 256th byte stays the zero set above: 255 bytes are taken and 256
    // are refused.
    if (bytes.size() > 255) {
        error = std::string("the ") + what + " is longer than 255 bytes in the system code page";
        return false;
    }
    std::memcpy(field, bytes.data(), bytes.size());
    return true;
}

} // namespace

fs::path settingsFile(const std::string& hostDir)
{
    // hostDir ends in a separator, so plain concatenation gives the file's path.
    return systemPath(hostDir + Platform::utf16ToUtf8(VLEXP::SETTINGS_FILE_NAME));
}

fs::path settingsFolder(const std::string& hostDir)
{
    return settingsFile(hostDir).parent_path();
}

bool makeRecord(const SceneExportBlock& request, VLEXP::EXPORT_SETTING_T& record, std::string& error)
{
    // Starting from the defaults means every option the request leaves unset keeps the exporter's
    // default.
    record = VLEXP::defaultSettings();
    if (request.type)
        record.exportType = *request.type;
    if (request.normals)
        record.normals = *request.normals ? 1 : 0;
    if (request.vertexColours)
        record.vertexColour = *request.vertexColours ? 1 : 0;
    if (request.tangents)
        record.tangents = *request.tangents ? 1 : 0;
    if (request.uvSets)
        record.uvSetCount = *request.uvSets;
    if (request.positionThreshold)
        record.posThreshold = *request.positionThreshold;
    if (request.rotationThreshold)
        record.rotThreshold = *request.rotationThreshold;
    if (request.scaleThreshold)
        record.scaleThreshold = *request.scaleThreshold;
    // A refused root returns at once: the record is then partly filled and must not be written.
    if (request.sourceRoot && !toTextField(*request.sourceRoot, "source root", record.sourceRoot, error))
        return false;
    if (request.targetRoot && !toTextField(*request.targetRoot, "target root", record.targetRoot, error))
        return false;
    // The output name is only checked, into a scratch field that is thrown away. request.output
    // must hold a value, since it is read without a test.
    char checked[256];
    return toTextField(*request.output, "output name", checked, error);
}

bool writeSettingsFile(const fs::path& path, const VLEXP::EXPORT_SETTING_T& record, std::string& error)
{
    std::error_code ec;
    // A failure here is not reported by itself: the write below then fails and says so.
    fs::create_directories(path.parent_path(), ec);
    // The plug-in reads no record from a FIFO or a device (and a FIFO would
    // hold this write until someone read it): the export would run with
    // the defaults.
    struct stat info {};
    // info starts zeroed, so a false answer that leaves st_mode at 0 is taken as nothing at that
    // name, and the write goes ahead.
    if (!Platform::lookAtRegularFile(path.c_str(), info) && info.st_mode != 0) {
        error = "cannot write the exporter's settings file " + path.string() + ": not a regular file (" +
                Platform::fileKind(info.st_mode) + ")";
        return false;
    }
    // The version and the record go out in one whole-file write, in the order exportedType reads
    // them.
    const int32_t version = VLEXP::SETTINGS_FILE_VERSION;
    const bool ok = Zelk::writeWholeFile(path.c_str(), {{&version, sizeof version}, {&record, sizeof record}});
    if (!ok)
        error = "cannot write the exporter's settings file " + path.string();
    return ok;
}

int32_t exportedType(const fs::path& settingsPath, const SceneExportBlock& request)
{
    // The request's type, or the default's, is the answer unless the file yields a record.
    int32_t type = request.type.value_or(VLEXP::defaultSettings().exportType);
    if (std::FILE* file = Platform::openRegularFileStream(settingsPath.c_str())) {
        int32_t version = 0;
        VLEXP::EXPORT_SETTING_T record;
        // Both reads must succeed and the version must match; a short file or another version
        // keeps the fallback type.
        if (std::fread(&version, sizeof version, 1, file) == 1 && version == VLEXP::SETTINGS_FILE_VERSION &&
            std::fread(&record, sizeof record, 1, file) == 1)
            type = record.exportType;
        std::fclose(file);
    }
    return type;
}

} // namespace VellExport
