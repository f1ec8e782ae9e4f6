/*
 * Turns a model file under the assets folder into one Object. It hands the opened file and its
 * folder to a separate importer process, decodes the answer, checks it with importedModelCheck and
 * copies every mesh into one shared Geometry. entLoadLWO opens both descriptors and closes them
 * after the import. importIsolated turns the run's outcome into success or a reason and routes the
 * library's printed lines to the logs. buildObject packs the meshes back to back, shifting each
 * mesh's indices by the vertices that come before it. A failure is reported once, and when a
 * result cannot be used the importer is stopped through modelImporterStop.
 */
#include "scene/model_import.h"

#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "scene/geometry.h"
#include "scene/imported_model.h"
#include "scene/model_importer.h"
#include "scene/model_wire.h"
#include "scene/object.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Example: "models/car.lwo" gives "car.lwo"; a path without a slash is returned whole.
std::string fileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the user looks: the log and, in the editor, the event log.
void reportFailure(const std::string& text)
{
    // Logged under the loader's tag, the same tag the library's own lines use below.
    LOG_ERROR_AT("entLoadLWO", "%s", text.c_str());
    EventLog::AddLogLine("%s", text.c_str());
}

// The model library's own lines, by the severity they start with; its
// errors, and what the importer printed besides (the library's failed
// assertions), also reach the event log when the import failed.
void logLibraryMessages(const std::string& messages, bool failed)
{
    // Splits the text on newlines. A last line with no newline is still handled, and empty lines
    // are skipped. Example: "Warn, x\n\nBad" gives a warning, then an error for "Bad".
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos)
            end = messages.size();
        const std::string line = messages.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // rfind from position 0 tests for a prefix only.
        if (line.rfind("Info,", 0) == 0 || line.rfind("Debug,", 0) == 0) {
            LOG_INFO_AT("entLoadLWO", "%s", line.c_str());
        } else if (line.rfind("Warn,", 0) == 0) {
            LOG_WARNING_AT("entLoadLWO", "%s", line.c_str());
        } else {
            // Any line without a known prefix, including text the importer printed itself, counts
            // as an error.
            LOG_ERROR_AT("entLoadLWO", "%s", line.c_str());
            if (failed)
                EventLog::AddLogLine("%s", line.c_str());
        }
    }
}

// The folder the model's own references are read from.
int openModelFolder(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    // Example: "models/car.lwo" opens dataJoinPath("models/"). A bare file name joins an empty
    // relative path, and an empty result falls back to the current directory.
    std::string folder = dataJoinPath(slash == std::string::npos ? std::string() : relative.substr(0, slash + 1));
    // O_PATH gives a descriptor that only names the directory, which is what gets passed to the
    // importer for resolving references. The caller closes it.
    return open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The model library's import, in the importer process; false with why.
bool importIsolated(int file, int folder, ImportedModel& model, std::string& why)
{
    // In the checks below, a failure of the run itself takes priority over the answer code, and
    // the answer code over decoding.
    const ImporterRun run = modelImporterImport(file, folder, modelImporterSettings());
    bool imported = false;
    if (!run.failure.empty())
        why = run.failure;
    else if (run.code == kImporterRejected)
        why = "the model library could not read it";
    else if (run.code != kImporterImported)
        why = fmt::format("the importer could not read the file (answer {})", run.code);
    else if (!modelWireDecode(run.output, model, why))
        why = "the importer's result is malformed: " + why;
    else
        imported = true;
    // A library that handed back what it should not have is not trusted
    // with the next file.
    if (!imported && run.failure.empty())
        modelImporterStop();
    // Lines are logged on success too; only error lines reach the event log, and only when the
    // import failed.
    logLibraryMessages(run.messages, !imported);
    return imported;
}

// One geometry of all meshes, one slot per mesh; the model has passed its checks.
Object* buildObject(const std::string& relative, const ImportedModel& model)
{
    // The first pass sizes the shared geometry: the total vertex count, and whether any mesh
    // brings normals or colors.
    uint32_t totalVertices = 0;
    bool anyNormals = false;
    bool anyColors = false;
    for (const ImportedMesh& mesh : model.meshes) {
        totalVertices += uint32_t(mesh.positions.size() / 3);
        anyNormals |= !mesh.normals.empty();
        anyColors |= !mesh.colors.empty();
    }
    // Normals and coordinates are always allocated, but an albedo buffer only when some mesh has
    // colors, which is why colors is checked for null below.
    std::vector<GeometryAttribute> layout = {geomAttrNormals, geomAttrCoords};
    if (anyColors)
        layout.push_back(geomAttrAlbedo);
    // One slot per mesh, clamped to INT32_MAX for the int32_t count; meshCount later takes the
    // smaller of the mesh and slot counts.
    Geometry* geometry = geomCreate(totalVertices, int32_t(std::min<size_t>(model.meshes.size(), INT32_MAX)), layout);
    auto* object = new Object;
    object->geometry = geometry;
    object->name = fileNamePart(relative);
    // Slot names are given in mesh order below; the placeholders must not
    // take a material's name first.
    for (auto& slot : geometry->slots)
        slot->name.clear();

    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    auto* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    auto* colors = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"));
    uint32_t base = 0;
    const size_t meshCount = std::min(model.meshes.size(), geometry->slots.size());
    for (size_t m = 0; m < meshCount; ++m) {
        const ImportedMesh& mesh = model.meshes[m];
        // mesh.material indexes model.materials without a range check here; importedModelCheck is
        // relied on for that.
        const ImportedMaterial& material = model.materials[mesh.material];
        GeometrySlot* slot = geometry->slots[m].get();
        std::copy(material.diffuse, material.diffuse + 3, slot->diffuse);
        // geomUniqueSlotName resolves clashes with names given earlier in this loop, which is why
        // the placeholder names were cleared first.
        slot->name = geomUniqueSlotName(geometry, material.name);
        // base counts vertices, and each vertex takes three floats in the buffers. Example: after
        // a first mesh of 4 vertices, base is 4, the second mesh writes from float 12 on, and its
        // index 0 becomes 4.
        const size_t offset = size_t(base) * 3;
        std::copy(mesh.positions.begin(), mesh.positions.end(), coords + offset);
        std::copy(mesh.normals.begin(), mesh.normals.end(), normals + offset);
        if (colors)
            std::copy(mesh.colors.begin(), mesh.colors.end(), colors + offset);
        if (mesh.skippedFaces > 0)
            LOG_WARNING("Skipped %u faces with fewer than three indices in <%s>", mesh.skippedFaces, relative.c_str());
        // Three indices per triangle, so the reserved count matches what the loop below writes.
        geomReserveIndices(slot, uint32_t(mesh.triangles.size() / 3));
        uint32_t* out = geomSlotTriangles(slot);
        for (uint32_t index : mesh.triangles)
            *out++ = index + base;
        base += uint32_t(mesh.positions.size() / 3);
    }
    // Covers slots that the loop left unnamed, including any past meshCount.
    for (auto& slot : geometry->slots) {
        if (slot->name.empty())
            slot->name = geomUniqueSlotName(geometry, "Unnamed");
    }

    float box[6];
    geomComputeBounds(geometry, box);
    // With no vertices the object keeps its default bounds instead of whatever geomComputeBounds
    // leaves in box.
    if (geometry->vertexCount > 0) {
        object->boundsMin = {box[0], box[1], box[2]};
        object->boundsMax = {box[3], box[4], box[5]};
    }
    // Normals are computed only when no mesh brought any.
    if (!anyNormals)
        geomComputeNormals(geometry);
    uint32_t faces = 0;
    for (const auto& slot : geometry->slots)
        faces += slot->triangleCount;
    const Vec3& lo = object->boundsMin;
    const Vec3& hi = object->boundsMax;
    LOG_INFO_AT("entLoadLWO", "V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount), int(faces),
                double(lo.x), double(lo.y), double(lo.z), double(hi.x), double(hi.y), double(hi.z));
    return object;
}

}  // namespace

Object* entLoadLWO(const char* path)
{
    // A null path is treated as an empty relative path.
    const std::string relative = path ? path : "";
    ScopedTimer timer(fmt::format("endLoadLWO:{0}", relative).c_str());
    LOG_INFO("Loading <%s>", relative.c_str());

    ImportedModel model;
    std::string why;
    bool imported = false;
    {
        ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", relative).c_str());
        // The importer reads the file from the descriptor: only a regular
        // file gets this far (a pipe would block it).
        const int file = dataOpenFile(relative);
        struct stat status {};
        // Each failure in this block is reported where it happens and leaves why empty, so the
        // check after the block does not report it a second time.
        if (file < 0) {
            reportFailure(fmt::format("Failed to load LWO file <{}>", relative));
        } else if (fstat(file, &status) != 0 || status.st_size == 0) {
            // The model library asserts on an empty buffer.
            reportFailure(fmt::format("Model file <{}> is empty", relative));
        } else {
            const int folder = openModelFolder(relative);
            // errno is read straight after the failed open, before close or anything else can
            // change it.
            if (folder < 0)
                why = fmt::format("its folder cannot be opened: {}", std::strerror(errno));
            else
                imported = importIsolated(file, folder, model, why);
            if (folder >= 0)
                close(folder);
        }
        // Sending a descriptor over the socket gives the importer its own copy, so closing here
        // only drops this process's references.
        if (file >= 0)
            close(file);
    }
    if (!imported) {
        if (!why.empty())
            reportFailure(fmt::format("Model import failed for <{}>: {}", relative, why));
        return nullptr;
    }
    // The model is already decoded into memory, so building needs neither descriptor.
    Object* object = entBuildImportedModel(relative, model);
    // A model that decoded but failed its check also retires the importer process.
    if (!object)
        modelImporterStop();
    return object;
}

Object* entBuildImportedModel(const std::string& path, const ImportedModel& model)
{
    // An empty fault text means the model passed.
    const std::string fault = importedModelCheck(model);
    if (!fault.empty()) {
        reportFailure(fmt::format("Model import failed for <{}>: the imported model does not hold together: {}", path,
                                  fault));
        return nullptr;
    }
    return buildObject(path, model);
}
