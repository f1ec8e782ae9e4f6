/*
 * Imports a glTF or GLB file. gltfParseFile runs tinygltf with file callbacks that open only files
 * beneath the model's folder. Each external buffer is read only up to its declared byteLength,
 * collected beforehand by a SAX pass over the JSON, and image bytes stay encoded. The later steps
 * turn the model into engine data: each mesh becomes one Geometry-backed Object with a slot per
 * material, images become texture records, and nodes, skins and animations go into a GltfScene the
 * mesh objects point to. Accessors are read through bounds-checked helpers, and objects and scenes
 * live until the process ends.
 */
#include "scene/gltf_import.h"

#include "engine/api/gl_debug.h"
#include "engine/api/image_file.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/file_beneath.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "graph/component.h"
#include "graph/json_text.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/object.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glbinding/gl/enum.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>

namespace {

// ---- Ownership: everything imported lives until the process ends ----

std::vector<std::unique_ptr<GltfScene>>& ownedScenes()
{
    // Allocated and never deleted, so pointers handed out stay valid even while static objects are
    // destroyed at exit.
    static auto* scenes = new std::vector<std::unique_ptr<GltfScene>>();
    return *scenes;
}

std::vector<std::unique_ptr<Object>>& ownedObjects()
{
    static auto* objects = new std::vector<std::unique_ptr<Object>>();
    return *objects;
}

std::string nameOr(const std::string& name, const char* fallback = "<unnamed>")
{
    // Empty names get the fallback, so resource names and log lines never have an empty part.
    return name.empty() ? fallback : name;
}

// Buffers as large as the files the program reads at most.
constexpr uint64_t kMaxBufferBytes = (uint64_t(1) << 31) - 1;

std::string directoryPart(const std::string& path)
{
    // Without a slash the path itself comes back, not "." or an empty string. Example:
    // "a/b/m.gltf" gives "a/b", and "m.gltf" gives "m.gltf".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// ---- File access for the parser: only files inside the model's folder ----

struct FileScope {
    FileScope() = default;
    // Copying is deleted so the folder descriptor is closed exactly once, by the destructor, on
    // every return from gltfParseFile.
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;
    ~FileScope()
    {
        if (folder >= 0)
            close(folder);
    }

    std::string base;  // full path of the model's folder, ending with "/"
    int folder = -1;   // a descriptor of it
    // The byteLength of each buffer file, by the name the parser asks for;
    // a name given twice, in buffer order.
    std::map<std::string, std::deque<uint64_t>> bufferBytes;
};

// Decodes only "%" followed by two hex digits and copies anything else as it is. Example: "a%2Fb"
// becomes "a/b", while "%zz" stays. The containment checks use it to see what an encoded "/" or
// ".." would turn into.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A URI as the parser decodes it before it asks for the file: "+" is a space,
// "%" and two digits a byte (a digit that is not one counts as 0).
std::string parserDecoded(const std::string& uri)
{
    // Any character that is not a hex digit counts as 0. The keys stored in bufferBytes then equal
    // the decoded names scopedRead is asked for.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
    };
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '+') {
            out += ' ';
        } else if (uri[i] == '%' && i + 2 < uri.size()) {
            out += char((digit(uri[i + 1]) << 4) | digit(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// The "buffers" of the document: each external file's byteLength, so that
// no more than that is read. Only read, never built: the rest of the document
// costs its tokens alone. Anything malformed is the parser's to report.
class BufferLengths : public nlohmann::json::json_sax_t {
public:
    explicit BufferLengths(FileScope& scope) : m_scope(scope) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t value) override
    {
        // Only non-negative integers arrive here. A negative or fractional byteLength leaves
        // m_hasLength false, and that buffer is not recorded.
        if (inBuffer() && m_key == "byteLength")
            m_length = value, m_hasLength = true;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override
    {
        if (inBuffer() && m_key == "uri")
            m_uri = value, m_hasUri = true;
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        // Opening a buffer object clears what the previous buffer left behind.
        if (m_inBuffers && m_depth == 2)
            m_hasUri = m_hasLength = false;
        ++m_depth;
        return true;
    }
    bool key(string_t& name) override
    {
        // The key at depth 1 is remembered so that start_array can tell when the "buffers" array
        // opens.
        if (m_depth == 1)
            m_topKey = name;
        else if (inBuffer())
            m_key = name;
        return true;
    }
    bool end_object() override
    {
        // Embedded "data:" buffers and entries lacking either field are not recorded, so
        // scopedRead finds no length under such a name.
        if (inBuffer() && m_hasUri && m_hasLength && m_uri.rfind("data:", 0) != 0)
            m_scope.bufferBytes[parserDecoded(m_uri)].push_back(m_length);
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (m_depth == 1 && m_topKey == "buffers")
            m_inBuffers = true;
        ++m_depth;
        return true;
    }
    bool end_array() override
    {
        // Falling back to depth 1 means the buffers array has closed, which ends buffer tracking.
        if (--m_depth == 1)
            m_inBuffers = false;
        return true;
    }
    // Returning false stops the pass at the first syntax error and keeps the lengths found so far.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Depth 3 is directly inside one element of "buffers". Keys and values of objects nested
    // inside a buffer sit deeper and are ignored.
    bool inBuffer() const { return m_inBuffers && m_depth == 3; }

    FileScope& m_scope;
    // Open objects and arrays: 1 inside the document's top object, 2 inside the "buffers" array, 3
    // inside one buffer.
    int m_depth = 0;
    bool m_inBuffers = false;
    std::string m_topKey;
    std::string m_key;
    std::string m_uri;
    uint64_t m_length = 0;
    bool m_hasUri = false;
    bool m_hasLength = false;
};

void collectBufferBytes(std::string_view text, FileScope& scope)
{
    BufferLengths lengths(scope);
    nlohmann::json::sax_parse(text.begin(), text.end(), &lengths);
}

// The JSON of a .gltf, or the JSON chunk of a .glb.
std::string_view documentText(const unsigned char* bytes, size_t size)
{
    // Without the GLB magic "glTF", the whole buffer is taken as JSON text.
    if (size < 4 || std::memcmp(bytes, "glTF", 4) != 0)
        return {reinterpret_cast<const char*>(bytes), size};
    uint32_t length = 0;
    // GLB layout: a 12-byte header, then the first chunk's 4-byte length at offset 12, its type at
    // 16 and its data from 20. A GLB whose first chunk is not "JSON" gives empty text.
    if (size < 20 || std::memcmp(bytes + 16, "JSON", 4) != 0)
        return {};
    std::memcpy(&length, bytes + 12, 4);
    // The chunk length is clamped to the bytes present. Example: a 100-byte file claiming 500
    // gives 80 bytes.
    return {reinterpret_cast<const char*>(bytes) + 20, std::min<size_t>(length, size - 20)};
}

// The part below the model's folder, or false when the path leaves it.
bool insideScope(const FileScope& scope, const std::string& path, std::string* relative)
{
    if (path.compare(0, scope.base.size(), scope.base) != 0)
        return false;
    // An absolute reference arrives as "<folder>//x": its rest starts with "/".
    std::string rest = path.substr(scope.base.size());
    std::string decoded = percentDecoded(rest);
    // The raw rest and its percent-decoded form must both pass dataIsContainedPath, and
    // backslashes are refused. Neither spelling can then name a place above the folder.
    if (!dataIsContainedPath(rest) || !dataIsContainedPath(decoded) || decoded.find('\\') != std::string::npos)
        return false;
    if (relative)
        *relative = rest;
    return true;
}

// The file a reference names, judged where its links lead; -1 after the
// error when it leaves the folder or is not a regular file, silently when it
// does not exist.
int openReference(const FileScope& scope, const std::string& path)
{
    std::string rest;
    std::string why;
    // why is filled only when fileOpenBeneath runs, so fd -1 with an empty rest means insideScope
    // refused the path.
    const int fd = insideScope(scope, path, &rest) ? fileOpenBeneath(scope.folder, rest, &why) : -1;
    if (fd < 0 && (rest.empty() || why == kFileOutsideFolder))
        LOG_ERROR("Refusing glTF reference outside the model's folder: <%s>", path.c_str());
    else if (fd < 0 && !why.empty())
        LOG_ERROR("Cannot read glTF reference <%s>: %s", path.c_str(), why.c_str());
    return fd;
}

bool scopedFileExists(const std::string& path, void* user)
{
    const auto* scope = static_cast<const FileScope*>(user);
    // The parser also looks for a file it did not find in the model's folder
    // in the working folder: that file is missing, not refused.
    if (path.compare(0, scope->base.size(), scope->base) != 0)
        return false;
    const int fd = openReference(*scope, path);
    // Only existence is tested, and the descriptor is closed at once.
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

std::string scopedExpand(const std::string& path, void*)
{
    // Returned untouched, so names such as "~" or "$HOME" in the file stay literal.
    return path;  // no shell-style expansion of names from the file
}

// A buffer file: its byteLength and no more, never a file taken whole on the
// file's word. The parser also reads the images it names, which are loaded
// by the texture loader later: it gets a stand-in byte for them.
bool scopedRead(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user)
{
    auto* scope = static_cast<FileScope*>(user);
    const int fd = openReference(*scope, path);
    if (fd < 0) {
        if (err)
            *err += "the file cannot be read here\n";
        return false;
    }
    // openReference succeeded, so path starts with base, and the rest is the name bufferBytes is
    // keyed by.
    const std::string rest = path.substr(scope->base.size());
    auto lengths = scope->bufferBytes.find(rest);
    // A name with no recorded length, or with all its lengths used up, is not a buffer. It gets
    // one zero byte and success.
    if (lengths == scope->bufferBytes.end() || lengths->second.empty()) {
        close(fd);
        out->assign(1, 0);
        return true;
    }
    // Each read of a name consumes its next length, so a file named by two buffers gets each
    // buffer's own byteLength, in order.
    const uint64_t wanted = lengths->second.front();
    lengths->second.pop_front();
    struct stat status {};
    const char* refusal = nullptr;
    if (fstat(fd, &status) != 0)
        refusal = "it cannot be read";
    else if (uint64_t(status.st_size) < wanted)
        refusal = "it is shorter than the buffer's byteLength";
    else if (wanted > kMaxBufferBytes)
        refusal = "the buffer's byteLength is larger than 2 GiB";
    if (!refusal) {
        try {
            // bad_alloc is caught, so a huge byteLength ends in an error message instead of an
            // exception through the parser.
            out->resize(size_t(wanted));
        } catch (const std::bad_alloc&) {
            refusal = "there is no memory for the buffer";
        }
    }
    size_t done = 0;
    while (!refusal && done < wanted) {
        // Reads at explicit offsets. A short read continues where it stopped, EINTR retries, and
        // end of file or any other error refuses the buffer. Example: with 1000 wanted, a first
        // read of 600 is followed by a read of 400 at offset 600.
        const ssize_t n = pread(fd, out->data() + done, size_t(wanted) - done, off_t(done));
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
            refusal = "it cannot be read";
    }
    close(fd);
    if (refusal) {
        // A refused buffer leaves out empty, so no partial data reaches the model.
        out->clear();
        LOG_ERROR("Cannot read glTF buffer <%s>: %s", path.c_str(), refusal);
        if (err)
            *err += std::string(refusal) + "\n";
        return false;
    }
    return true;
}

bool scopedWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*)
{
    // Every write request fails: the import never writes files.
    return false;
}

// Images are decoded by our own loader later: keep the encoded bytes.
bool keepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*)
{
    // A size of 0 leaves the image bytes empty, though the image is still marked as_is.
    if (size > 0)
        image->image.assign(bytes, bytes + size);
    image->as_is = true;
    return true;
}

// Whether an image file, its links followed, lies in the model's folder; a
// missing one is the texture loader's to report.
bool imageStaysInside(const std::string& path, const std::string& uri)
{
    // The model's own folder, opened once per image and closed before returning.
    const int folder = open(dataJoinPath(directoryPart(path)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string why;
    const int fd = folder >= 0 ? fileOpenBeneath(folder, uri, &why) : -1;
    if (fd >= 0)
        close(fd);
    if (folder >= 0)
        close(folder);
    // Only a refusal for leaving the folder rejects the image. A missing file, or a folder that
    // cannot be opened, passes here.
    return why != kFileOutsideFolder;
}

// ---- Accessor reads, every one bounds-checked ----

int componentsOfType(int type)
{
    // MAT2 counts as 4 components, MAT3 as 9 and MAT4 as 16. Any other type gives 0, which
    // accessorOpen refuses.
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

size_t componentSize(int componentType)
{
    // Unknown component types give 0, which accessorOpen refuses.
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

// One accessor's layout, opened only once the whole run of elements at stride is known to lie
// inside its view and buffer.
struct AccessorData {
    const uint8_t* bytes = nullptr;  // null: every element reads as zeros
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
    // When set, the reader still has to apply the accessor's sparse substitutions.
    bool sparse = false;
};

// The bytes of [offset, offset + length) of a buffer view, checked against
// the view and its buffer.
const uint8_t* viewRange(const tinygltf::Model& model, int viewIndex, size_t offset, size_t length,
                         size_t* viewLength, std::string& why)
{
    // Negative and past-the-end indices are refused before any lookup.
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size()) {
        why = "buffer view out of range";
        return nullptr;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) {
        why = "buffer out of range";
        return nullptr;
    }
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    // Compared by subtraction so that offset plus length cannot wrap. Example: in a 100-byte
    // buffer, a view at offset 90 with length 20 has 20 > 10 and is refused.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
        why = "buffer view past the end of its buffer";
        return nullptr;
    }
    // The same check for the accessor's range inside the view.
    if (offset > view.byteLength || length > view.byteLength - offset) {
        why = "accessor past the end of its buffer view";
        return nullptr;
    }
    if (viewLength)
        *viewLength = view.byteLength;
    return data.data() + view.byteOffset + offset;
}

// Fills out with the accessor's layout and, when it has a buffer view, a pointer to its first
// element. On failure it returns false with why.
bool accessorOpen(const tinygltf::Model& model, int index, AccessorData& out, std::string& why)
{
    if (index < 0 || size_t(index) >= model.accessors.size()) {
        why = "accessor out of range";
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    // Reset so that nothing from an earlier use of out survives.
    out = AccessorData{};
    out.count = accessor.count;
    out.componentType = accessor.componentType;
    out.components = componentsOfType(accessor.type);
    out.normalized = accessor.normalized;
    out.sparse = accessor.sparse.isSparse;
    const size_t size = componentSize(accessor.componentType);
    if (size == 0 || out.components == 0) {
        why = "unknown accessor type";
        return false;
    }
    const size_t element = size * size_t(out.components);
    // Without a buffer view, bytes stays null and every element reads as zero, possibly replaced
    // by sparse values later.
    if (accessor.bufferView < 0) {
        out.stride = element;
        return true;
    }
    if (size_t(accessor.bufferView) >= model.bufferViews.size()) {
        why = "buffer view out of range";
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    // A byteStride of 0 means tightly packed: the stride is one element.
    out.stride = view.byteStride != 0 ? view.byteStride : element;
    if (out.stride < element) {
        why = "byte stride below the element size";
        return false;
    }
    // count x stride within the view (count is bounded by the view first, so
    // the product cannot overflow).
    if (out.count > view.byteLength) {
        why = "accessor past the end of its buffer view";
        return false;
    }
    // The last element needs only its own size, not a full stride. Example: 3 float VEC3 elements
    // at stride 16 need 2 x 16 + 12 = 44 bytes, not 48.
    const size_t length = out.count == 0 ? 0 : (out.count - 1) * out.stride + element;
    out.bytes = viewRange(model, accessor.bufferView, accessor.byteOffset, length, nullptr, why);
    return out.bytes != nullptr;
}

double readComponent(const uint8_t* p, int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return double(*reinterpret_cast<const int8_t*>(p));
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return double(*p);
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        // memcpy reads the value from any address without needing alignment.
        std::memcpy(&v, p, 2);
        return double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, p, 4);
        return double(v);
    }
    default: return 0.0;
    }
}

float toFloat(double raw, int componentType, bool normalized)
{
    // Without normalization an integer gives its plain value: an unsigned byte 200 gives 200.0.
    if (!normalized)
        return float(raw);
    switch (componentType) {
    // Signed values use max(v / 127, -1), so -128 maps to -1 rather than -1.0079; an unsigned byte
    // 255 maps to 1.0.
    case TINYGLTF_COMPONENT_TYPE_BYTE: return float(std::max(raw / 127.0, -1.0));
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return float(raw / 255.0);
    case TINYGLTF_COMPONENT_TYPE_SHORT: return float(std::max(raw / 32767.0, -1.0));
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return float(raw / 65535.0);
    // Other types, such as float or unsigned int, are not scaled even when flagged normalized.
    default: return float(raw);
    }
}

// Component c of element i (zero without a buffer view).
double rawAt(const AccessorData& data, size_t i, int c)
{
    if (!data.bytes)
        return 0.0;
    // Example: element 2, component 1 of a float VEC3 at stride 12 is read from byte 2 x 12 + 1 x
    // 4 = 28.
    return readComponent(data.bytes + i * data.stride + size_t(c) * componentSize(data.componentType),
                         data.componentType);
}

// The whole accessor as floats, sparse substitutions included.
bool unpackFloats(const tinygltf::Model& model, int index, std::vector<float>& out, int* components,
                  std::string& why)
{
    AccessorData data;
    if (!accessorOpen(model, index, data, why))
        return false;
    const size_t n = size_t(data.components);
    out.assign(data.count * n, 0.0f);
    // Tightly packed float data is copied in one block; any other layout converts element by
    // element.
    if (data.bytes && data.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && data.stride == n * 4) {
        if (!out.empty())
            std::memcpy(out.data(), data.bytes, out.size() * 4);  // tightly packed floats
    } else {
        for (size_t i = 0; i < data.count; ++i)
            for (size_t c = 0; c < n; ++c)
                out[i * n + c] = toFloat(rawAt(data, i, int(c)), data.componentType, data.normalized);
    }
    // components is written before the sparse part can still fail. On a false return, out may hold
    // a partial result.
    if (components)
        *components = data.components;
    if (!data.sparse)
        return true;
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const size_t sparseCount = size_t(std::max(accessor.sparse.count, 0));
    const int indexType = accessor.sparse.indices.componentType;
    const size_t indexSize = componentSize(indexType);
    // Sparse indices must be unsigned byte, short or int; signed and float index types are
    // refused.
    if (indexSize == 0 || indexType == TINYGLTF_COMPONENT_TYPE_FLOAT || indexType == TINYGLTF_COMPONENT_TYPE_BYTE ||
        indexType == TINYGLTF_COMPONENT_TYPE_SHORT) {
        why = "sparse indices of a wrong type";
        return false;
    }
    const size_t element = componentSize(data.componentType) * n;
    // Bounds sparseCount before it is multiplied by the index and element sizes for the range
    // checks below.
    if (sparseCount > (size_t(1) << 32)) {
        why = "sparse count out of range";
        return false;
    }
    const uint8_t* indices = viewRange(model, accessor.sparse.indices.bufferView,
                                       size_t(std::max(accessor.sparse.indices.byteOffset, 0)),
                                       sparseCount * indexSize, nullptr, why);
    // The values range is checked only when the indices range was valid, so why keeps the first
    // failure.
    const uint8_t* values = indices ? viewRange(model, accessor.sparse.values.bufferView,
                                                size_t(std::max(accessor.sparse.values.byteOffset, 0)),
                                                sparseCount * element, nullptr, why)
                                    : nullptr;
    if (!indices || !values)
        return false;
    for (size_t k = 0; k < sparseCount; ++k) {
        // Each index replaces one whole element; an index repeated later overwrites the earlier
        // value.
        const size_t target = size_t(readComponent(indices + k * indexSize, indexType));
        if (target >= data.count) {
            why = "sparse index out of range";
            return false;
        }
        for (size_t c = 0; c < n; ++c)
            out[target * n + c] = toFloat(readComponent(values + k * element + c * componentSize(data.componentType),
                                                        data.componentType),
                                          data.componentType, data.normalized);
    }
    return true;
}

bool unpackIndices(const tinygltf::Model& model, int index, uint32_t vertexCount, std::vector<uint32_t>& out,
                   std::string& why)
{
    std::vector<float> unused;
    AccessorData data;
    if (!accessorOpen(model, index, data, why))
        return false;
    // Indices must be single unsigned byte, short or int values and not sparse.
    if (data.components != 1 || data.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
        data.componentType == TINYGLTF_COMPONENT_TYPE_BYTE || data.componentType == TINYGLTF_COMPONENT_TYPE_SHORT ||
        data.sparse) {
        why = "indices are not unsigned scalars";
        return false;
    }
    out.resize(data.count);
    // Packed 32-bit indices are copied directly; narrower types are widened one by one.
    if (data.bytes && data.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && data.stride == 4) {
        if (!out.empty())
            std::memcpy(out.data(), data.bytes, out.size() * 4);
    } else {
        for (size_t i = 0; i < data.count; ++i)
            out[i] = uint32_t(rawAt(data, i, 0));
    }
    // One index at or above the primitive's vertex count rejects the whole list. Example:
    // vertexCount 4 with an index 4 is refused.
    if (std::any_of(out.begin(), out.end(), [vertexCount](uint32_t v) { return v >= vertexCount; })) {
        why = "index at or above the vertex count";
        return false;
    }
    return true;
}

bool allFinite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// ---- Meshes ----

struct PrimitivePlan {
    const tinygltf::Primitive* primitive = nullptr;
    int index = 0;
    uint32_t vertexCount = 0;
    // The primitive's first vertex in the mesh's shared geometry; its indices are offset by it
    // when copied.
    uint32_t base = 0;
    // Index into the mesh's material slots.
    int slot = 0;
    // Primitive-local vertex indices, whole triangles only.
    std::vector<uint32_t> indices;
};

const int* findAttribute(const tinygltf::Primitive& primitive, const char* name)
{
    auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? nullptr : &it->second;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A primitive that cannot be read whole is left out: false with the reason.
bool planPrimitive(const tinygltf::Model& model, PrimitivePlan& plan, std::string& why)
{
    const tinygltf::Primitive& primitive = *plan.primitive;
    // A mode of -1 is accepted along with explicit triangles.
    if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES) {
        why = "not a triangle list (points, lines and strips are skipped)";
        return false;
    }
    const int* position = findAttribute(primitive, "POSITION");
    AccessorData data;
    if (!position) {
        why = "no POSITION attribute";
        return false;
    }
    if (!accessorOpen(model, *position, data, why))
        return false;
    if (data.components != 3) {
        why = "POSITION is not a three-component accessor";
        return false;
    }
    // 1 << 26 = 67,108,864 vertices per primitive; loadMesh applies the same cap to the whole
    // mesh.
    if (data.count > (1u << 26)) {
        why = "too many vertices";
        return false;
    }
    plan.vertexCount = uint32_t(data.count);
    for (const auto& [name, accessor] : primitive.attributes) {
        // Only the attributes loadMesh reads are checked. Any other attribute is ignored here and
        // there alike.
        if (name == "POSITION" || name == "NORMAL" || startsWith(name, "TEXCOORD_") || startsWith(name, "COLOR_") ||
            name == "JOINTS_0" || name == "WEIGHTS_0") {
            AccessorData attribute;
            if (!accessorOpen(model, accessor, attribute, why)) {
                why = name + ": " + why;
                return false;
            }
            // With equal counts, every attribute loadMesh writes covers exactly vertexCount
            // vertices from base.
            if (attribute.count != data.count) {
                why = name + ": count differs from POSITION";
                return false;
            }
        }
    }
    if (primitive.indices >= 0) {
        if (!unpackIndices(model, primitive.indices, plan.vertexCount, plan.indices, why))
            return false;
    } else {
        // Without indices, vertices are taken in order: 0, 1, 2 and so on.
        plan.indices.resize(plan.vertexCount);
        for (uint32_t i = 0; i < plan.vertexCount; ++i)
            plan.indices[i] = i;
    }
    // A trailing partial triangle is dropped: 8 indices become 6.
    if (plan.indices.size() % 3 != 0)
        plan.indices.resize(plan.indices.size() / 3 * 3);
    return true;
}

void writeFloats(float* destination, uint32_t stride, uint32_t base, const std::vector<float>& values,
                 int components, int take, uint32_t count)
{
    // Writes take floats per vertex at row base + v. Missing source components become 0 and extra
    // ones are dropped. Example: a VEC4 color with take 3 loses its alpha.
    for (uint32_t v = 0; v < count; ++v)
        for (int c = 0; c < take; ++c)
            destination[size_t(base + v) * stride + size_t(c)] = c < components ? values[size_t(v) * size_t(components) + size_t(c)] : 0.0f;
}

// Works in two passes. The first plans each primitive, gives it a material slot and a vertex
// range, and notes which attributes appear. The second creates the geometry with that layout and
// copies attributes and indices into it.
Object* loadMesh(const std::string& path, const tinygltf::Model& model, int meshIndex, uint32_t jointLimit)
{
    const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
    const std::string meshName = nameOr(mesh.name);
    std::vector<PrimitivePlan> plans;
    std::vector<int> slotMaterials;  // material of each slot, first use order
    bool hasNormals = false, hasColors = false, hasUV = false, hasJoints = false;
    uint32_t total = 0;
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
        PrimitivePlan plan;
        plan.primitive = &mesh.primitives[p];
        plan.index = int(p);
        std::string why;
        if (!planPrimitive(model, plan, why)) {
            LOG_WARNING("Skipped primitive %d of mesh <%s> in <%s>: %s", int(p), meshName.c_str(), path.c_str(),
                        why.c_str());
            continue;
        }
        int material = plan.primitive->material;
        // A material index past the end is treated like none (-1); all such primitives share one
        // slot.
        if (material >= int(model.materials.size()))
            material = -1;
        // Primitives with the same material share one slot, so the mesh gets one slot per distinct
        // material.
        auto found = std::find(slotMaterials.begin(), slotMaterials.end(), material);
        if (found == slotMaterials.end()) {
            // At the slot limit only primitives bringing a new material are dropped; those reusing
            // an existing slot still load.
            if (slotMaterials.size() >= size_t(kGeometryMaxSlots)) {
                LOG_WARNING("Skipped primitive %d of mesh <%s> in <%s>: more than %d materials", int(p),
                            meshName.c_str(), path.c_str(), kGeometryMaxSlots);
                continue;
            }
            slotMaterials.push_back(material);
            found = slotMaterials.end() - 1;
        }
        // The sum is taken in 64 bits, so the check cannot wrap.
        if (uint64_t(total) + plan.vertexCount > (1u << 26)) {
            LOG_WARNING("Skipped primitive %d of mesh <%s> in <%s>: too many vertices", int(p), meshName.c_str(),
                        path.c_str());
            continue;
        }
        plan.slot = int(found - slotMaterials.begin());
        plan.base = total;
        total += plan.vertexCount;
        // The flags come from accepted primitives only; a skipped primitive adds nothing to the
        // layout.
        for (const auto& attribute : plan.primitive->attributes) {
            hasNormals |= attribute.first == "NORMAL";
            hasColors |= startsWith(attribute.first, "COLOR_");
            hasUV |= startsWith(attribute.first, "TEXCOORD_");
            hasJoints |= attribute.first == "JOINTS_0";
        }
        plans.push_back(std::move(plan));
    }

    // Normals and positions are always in the layout. Colors, UVs and joint data are added only
    // when some accepted primitive has them.
    std::vector<GeometryAttribute> layout = {geomAttrNormals, geomAttrCoords};
    if (hasColors)
        layout.push_back(geomAttrAlbedo);
    if (hasUV)
        layout.push_back(geomAttrUV0);
    if (hasJoints) {
        layout.push_back(geomAttrBonesWeights);
        // Two extra float3 attributes that receive copies of the positions and normals once
        // reading is done.
        layout.push_back({GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXCoordsCopy"});
        layout.push_back({GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXNormalsCopy"});
    }
    // There is at least one slot even when no primitive was accepted, so slot 0 always exists.
    Geometry* geometry = geomCreate(total, int32_t(std::max<size_t>(slotMaterials.size(), 1)), layout);
    auto object = std::make_unique<Object>();
    object->geometry = geometry;
    object->name = meshName;
    for (size_t s = 0; s < slotMaterials.size(); ++s) {
        GeometrySlot* slot = geometry->slots[s].get();
        const int material = slotMaterials[s];
        slot->name = material >= 0 ? nameOr(model.materials[size_t(material)].name) : "<unnamed>";
        // Slots start with a white diffuse and no emission; glTF material values are not read
        // here.
        for (int c = 0; c < 3; ++c) {
            slot->diffuse[c] = 1.0f;
            slot->emissive[c] = 0.0f;
        }
    }
    if (slotMaterials.empty())
        geometry->slots[0]->name = "<unnamed>";

    // A lookup gives null for an attribute not in the layout; the bones case is guarded explicitly
    // below.
    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    auto* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    auto* colors = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"));
    auto* uvs = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXUV0"));
    auto* bones = reinterpret_cast<uint16_t*>(geomFindAttributeBuffer(geometry, "VTXBonesWeights"));
    for (const PrimitivePlan& plan : plans) {
        for (const auto& [name, accessor] : plan.primitive->attributes) {
            std::vector<float> values;
            int components = 0;
            std::string why;
            const bool joints = name == "JOINTS_0";
            if (!joints && name != "POSITION" && name != "NORMAL" && !startsWith(name, "TEXCOORD_") &&
                !startsWith(name, "COLOR_") && name != "WEIGHTS_0")
                continue;
            // Weights mean nothing without joints: no primitive of the mesh had any.
            if ((joints || name == "WEIGHTS_0") && !bones) {
                LOG_WARNING("Attribute %s of mesh <%s> in <%s> not read: %s", name.c_str(), meshName.c_str(),
                            path.c_str(), "the mesh has no JOINTS_0");
                continue;
            }
            if (!unpackFloats(model, accessor, values, &components, why)) {
                LOG_WARNING("Attribute %s of mesh <%s> in <%s> not read: %s", name.c_str(), meshName.c_str(),
                            path.c_str(), why.c_str());
                continue;
            }
            if (name == "POSITION")
                writeFloats(coords, 3, plan.base, values, components, 3, plan.vertexCount);
            else if (name == "NORMAL")
                writeFloats(normals, 3, plan.base, values, components, 3, plan.vertexCount);
            else if (startsWith(name, "TEXCOORD_"))
                writeFloats(uvs, 2, plan.base, values, components, 2, plan.vertexCount);
            else if (startsWith(name, "COLOR_"))
                writeFloats(colors, 3, plan.base, values, components, 3, plan.vertexCount);
            else {
                // Joints in the even, weights x 65535 in the odd 16-bit places.
                int outOfRange = 0;
                for (uint32_t v = 0; v < plan.vertexCount; ++v) {
                    // Eight 16-bit values per vertex, four joint/weight pairs. Example: joint 5
                    // with weight 0.5 stores 5 and 32767 (0.5 x 65535, truncated).
                    uint16_t* pairs = bones + size_t(plan.base + v) * 8;
                    for (int c = 0; c < 4; ++c) {
                        float value = c < components ? values[size_t(v) * size_t(components) + size_t(c)] : 0.0f;
                        if (joints) {
                            // Negative, NaN and overly large joint values become joint 0.
                            uint32_t joint = value >= 0.0f && value < 65536.0f ? uint32_t(value) : 0u;
                            // A joint beyond the first skin's joints becomes joint 0 with weight
                            // 0. Without any skin the limit is 0, so every weight becomes 0.
                            if (joint >= jointLimit) {
                                ++outOfRange;
                                joint = 0;
                                pairs[2 * c + 1] = 0;
                            }
                            pairs[2 * c] = uint16_t(joint);
                        } else {
                            // Weights are clamped to [0, 1]; NaN and infinity give 0.
                            float w = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
                            pairs[2 * c + 1] = uint16_t(w * 65535.0f);
                        }
                    }
                }
                if (outOfRange > 0)
                    LOG_WARNING("Mesh <%s> in <%s>: %d joint indices at or above the joint count %u get weight 0",
                                meshName.c_str(), path.c_str(), outOfRange, jointLimit);
            }
        }
        // A weight read after an out-of-range joint would bring it back.
        if (hasJoints && jointLimit < 65536) {
            // Example: attributes come in map order, so JOINTS_0 is read before WEIGHTS_0. A joint
            // 300 with limit 100 first gets weight 0, then WEIGHTS_0 writes its weight again; this
            // pass clears it.
            for (uint32_t v = 0; v < plan.vertexCount; ++v) {
                uint16_t* pairs = bones + size_t(plan.base + v) * 8;
                for (int c = 0; c < 4; ++c)
                    if (pairs[2 * c] >= jointLimit)
                        pairs[2 * c] = 0, pairs[2 * c + 1] = 0;
            }
        }
        GeometrySlot* slot = geometry->slots[size_t(plan.slot)].get();
        const uint32_t before = slot->triangleCount;
        // A primitive's triangles are appended after those of earlier primitives in the same slot.
        geomReserveIndices(slot, before + uint32_t(plan.indices.size() / 3));
        uint32_t* triangles = geomSlotTriangles(slot) + size_t(before) * 3;
        for (size_t i = 0; i < plan.indices.size(); ++i)
            triangles[i] = plan.indices[i] + plan.base;
    }

    float box[6];
    geomComputeBounds(geometry, box);
    // An empty geometry keeps the object's default bounds.
    if (geometry->vertexCount > 0) {
        object->boundsMin = {box[0], box[1], box[2]};
        object->boundsMax = {box[3], box[4], box[5]};
    }
    // Normals are computed only when no accepted primitive had NORMAL.
    if (!hasNormals)
        geomComputeNormals(geometry);
    if (hasJoints) {
        // The copies are taken after any computed normals, so they hold the finished positions and
        // normals.
        geomBufferCopy(geomFindAttribute(geometry, "VTXCoords"), geomFindAttribute(geometry, "VTXCoordsCopy"));
        geomBufferCopy(geomFindAttribute(geometry, "VTXNormals"), geomFindAttribute(geometry, "VTXNormalsCopy"));
    }
    uint32_t faces = 0;
    for (const auto& slot : geometry->slots)
        faces += slot->triangleCount;
    const Vec3& lo = object->boundsMin;
    const Vec3& hi = object->boundsMax;
    LOG_INFO("V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f", int(geometry->vertexCount), int(faces), double(lo.x),
             double(lo.y), double(lo.z), double(hi.x), double(hi.y), double(hi.z));
    // ownedObjects takes ownership, so the returned pointer stays valid for the life of the
    // process.
    ownedObjects().push_back(std::move(object));
    return ownedObjects().back().get();
}

// The joint count every skinned vertex is checked against: only the file's
// first skin is used for skinning.
uint32_t firstSkinJointLimit(const tinygltf::Model& model)
{
    if (model.skins.empty())
        return 0;
    // Capped at kGltfMaxJoints, as cgltf_load_skin caps the skin, so kept weights refer only to
    // joints the skin keeps.
    return uint32_t(std::min(model.skins[0].joints.size(), kGltfMaxJoints));
}

bool sameFloats(const std::vector<double>& values, size_t size)
{
    // A translation, scale or rotation of the wrong length, or with non-finite values, is ignored
    // and the node keeps its default.
    return values.size() == size && allFinite(values);
}

// Disjoint sets of node indices, joined by size, found with path halving.
class NodeTrees {
public:
    explicit NodeTrees(size_t count) : m_parent(count), m_size(count, 1)
    {
        for (size_t i = 0; i < count; ++i)
            m_parent[i] = i;
    }
    size_t find(size_t i)
    {
        // Path halving points each visited node at its grandparent. Example: in the chain 3 -> 2
        // -> 1 -> 0, find(3) repoints 3 to 1, then 1 to 0, and returns 0.
        while (m_parent[i] != i) {
            m_parent[i] = m_parent[m_parent[i]];
            i = m_parent[i];
        }
        return i;
    }
    void join(size_t a, size_t b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        // The smaller tree goes under the larger, which keeps the trees shallow.
        if (m_size[a] < m_size[b])
            std::swap(a, b);
        m_parent[b] = a;
        m_size[a] += m_size[b];
    }

private:
    std::vector<size_t> m_parent;
    std::vector<size_t> m_size;
};

}  // namespace

// ---- Names ----

std::string gltfFileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    // Example: "models/car.gltf" gives "car.gltf".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gltfMeshResourceName(const std::string& path, int mesh, const std::string& name)
{
    // Example: mesh 2 without a name in "models/car.gltf" gives "car.gltf/mesh/2/<unnamed>".
    return fmt::format("{0}/mesh/{1}/{2}", gltfFileNamePart(path), mesh, nameOr(name));
}

std::string gltfImageResourceName(const std::string& path, int image, const std::string& name)
{
    return fmt::format("{0}/images/{1}/{2}", gltfFileNamePart(path), image, nameOr(name));
}

// ---- Parsing ----

bool gltfParseFile(const std::string& path, tinygltf::Model& model, std::string* error)
{
    // A path outside the data folder is not even read.
    DataBuffer buffer = dataCheckContainedPath(path) ? dataLoadFile(path) : DataBuffer{};
    if (!buffer) {
        if (error)
            *error = "the file cannot be read";
        return false;
    }
    FileScope scope;
    const std::string full = dataJoinPath(path);
    size_t slash = full.rfind('/');
    // base is the absolute folder of the file. A path without a slash gives an empty base, and the
    // working folder is opened instead.
    scope.base = slash == std::string::npos ? std::string() : full.substr(0, slash);
    // O_PATH opens the folder only as an anchor for fileOpenBeneath; FileScope closes it.
    scope.folder = open(scope.base.empty() ? "." : scope.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(keepImageBytes, nullptr);
    // scope is passed by address, so the slash appended just below is seen by every callback.
    loader.SetFsCallbacks({scopedFileExists, scopedExpand, scopedRead, scopedWrite, &scope});
    if (!scope.base.empty() && scope.base.back() != '/')
        scope.base += '/';
    std::string warn;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    // For a .glb, only the JSON chunk is depth-checked and scanned for buffers.
    const std::string_view text = documentText(bytes, buffer.size);
    // The library copies "extras" and "extensions" one call per level.
    std::string err = jsonDepthFault(text);
    bool ok = false;
    if (err.empty()) {
        // Runs before the loader, which calls scopedRead and needs the byteLengths by then.
        collectBufferBytes(text, scope);
        // The loader gets the folder without its trailing slash, or "." for the working folder.
        const std::string baseDir =
            scope.base.empty() ? std::string(".") : scope.base.substr(0, scope.base.size() - 1);
        // The format is chosen by the magic bytes, not by the file extension.
        if (buffer.size >= 4 && std::memcmp(bytes, "glTF", 4) == 0)
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, buffer.size, baseDir);
        else
            ok = loader.LoadASCIIFromString(&model, &err, &warn, buffer.data(), buffer.size, baseDir);
    }
    if (!warn.empty())
        LOG_WARNING("glTF <%s>: %s", path.c_str(), warn.c_str());
    if (!ok) {
        LOG_ERROR("Failed to load glTF file <%s>: %s", path.c_str(), err.c_str());
        if (error) {
            *error = err;
            // Trailing newlines of the parser's message are trimmed so that the error reads as one
            // line.
            while (!error->empty() && error->back() == '\n')
                error->pop_back();
        }
        return false;
    }
    return true;
}

// ---- Steps ----

std::map<int, Object*> cgltf_load_objects(const std::string& path, const tinygltf::Model& model,
                                          const std::vector<int>& meshes)
{
    std::map<int, Object*> objects;
    // Computed once for all meshes of the file.
    const uint32_t jointLimit = firstSkinJointLimit(model);
    for (int index : meshes) {
        // Indices out of range are skipped without a message.
        if (index < 0 || size_t(index) >= model.meshes.size())
            continue;
        objects[index] = loadMesh(path, model, index, jointLimit);
    }
    return objects;
}

std::map<int, ResourceRecord*> cgltf_load_images(const std::string& path, const tinygltf::Model& model)
{
    std::map<int, ResourceRecord*> records;
    for (size_t i = 0; i < model.images.size(); ++i) {
        const tinygltf::Image& image = model.images[i];
        const std::string name = gltfImageResourceName(path, int(i), image.name);
        // An image already stored under the same name is reused, not decoded again.
        if (ResourceHead* existing = ResourceManagerStorage::get_by_name_type(name, PinType::Texture)) {
            LOG_INFO("Texture %s was already loaded. Skipping", name.c_str());
            records[int(i)] = static_cast<ResourceRecord*>(existing);
            continue;
        }
        GFXAPI::Texture* texture = nullptr;
        // Embedded means held in a buffer view or a data: URI; keepImageBytes kept its encoded
        // bytes.
        const bool embedded = image.bufferView >= 0 || startsWith(image.uri, "data:");
        if (embedded) {
            std::string why;
            if (GFXAPI::Image* decoded = GFXAPI::imgLoadPNGMemory(image.image.data(), image.image.size(), &why)) {
                texture = new GFXAPI::Texture;
                texture->type = GFXAPI::TEXTURE_2D;
                texture->images.push_back(decoded);
            } else {
                LOG_WARNING("Image %s could not be decoded (embedded images are read as PNG): %s", name.c_str(),
                            why.c_str());
            }
        } else if (!image.uri.empty()) {
            // The URI is taken relative to the model's folder.
            const std::string file = fmt::format("{0}/{1}", directoryPart(path), image.uri);
            const std::string decoded = percentDecoded(image.uri);
            // The URI as written, its percent-decoded form and the joined path must all stay
            // inside, and so must the file its links lead to.
            if (!dataIsContainedPath(image.uri) || !dataIsContainedPath(decoded) || !dataIsContainedPath(file) ||
                !imageStaysInside(path, image.uri))
                LOG_ERROR("Refusing glTF reference outside the model's folder: <%s>", image.uri.c_str());
            else
                texture = GFXAPI::txtLoad(file);
        }
        if (texture) {
            texture->name = name;
            GFXAPI::txtGenerateMipMaps(texture);
            // Uploaded only when it has no GL name yet, then labelled for GL debugging.
            if (!texture->glName)
                GFXAPI::txtUpload(texture);
            if (texture->glName)
                GFXAPI::glLabelObject(gl::GL_TEXTURE, texture->glName, name);
        }
        // Recorded even when texture is null, so every image index gets an entry.
        records[int(i)] = ResourceManagerStorage::AddTexture(CurrentStorage, name, texture);
    }
    return records;
}

std::map<int, GltfNode*> gltfImportNodes(const tinygltf::Model& model, GltfScene& scene)
{
    std::map<int, GltfNode*> nodes;
    std::vector<GltfNode*> created;
    created.reserve(model.nodes.size());
    scene.nodes.reserve(scene.nodes.size() + model.nodes.size());
    scene.ownedNodes.reserve(scene.ownedNodes.size() + model.nodes.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& source = model.nodes[i];
        auto node = std::make_unique<GltfNode>();
        node->name = nameOr(source.name);
        // A 16-value matrix takes precedence over translation, rotation and scale.
        if (source.matrix.size() == 16) {
            if (allFinite(source.matrix)) {
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        node->local.m[4 * r + c] = float(source.matrix[size_t(4 * c + r)]);
            } else {
                // The node keeps the identity as local and its default translation, rotation and
                // scale.
                LOG_WARNING("Node <%s>: matrix with non-finite values replaced by the identity", node->name.c_str());
            }
        } else {
            if (sameFloats(source.translation, 3))
                for (int c = 0; c < 3; ++c)
                    node->translation[c] = float(source.translation[size_t(c)]);
            if (sameFloats(source.scale, 3))
                for (int c = 0; c < 3; ++c)
                    node->scale[c] = float(source.scale[size_t(c)]);
            if (sameFloats(source.rotation, 4)) {
                const float q[4] = {float(source.rotation[0]), float(source.rotation[1]), float(source.rotation[2]),
                                    float(source.rotation[3])};
                node->rotation = quatToMatrix(q);
            }
            node->local = gltfComposeTRS(node->translation, node->rotation, node->scale);
        }
        // restLocal holds the imported transform, before any animation writes local.
        node->restLocal = node->local;
        // In index order: each entry goes at the end without a search.
        nodes.emplace_hint(nodes.end(), int(i), node.get());
        created.push_back(node.get());
        scene.nodes.push_back(node.get());
        scene.ownedNodes.push_back(std::move(node));
    }
    // A node has one parent and is never its own ancestor: the walks stay
    // finite. A parentless child is the root of its tree, so it is an
    // ancestor of the node exactly when both are in one tree: the trees are
    // kept as disjoint sets, so each link costs next to nothing however deep.
    NodeTrees trees(model.nodes.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        GltfNode* node = created[i];
        for (int child : model.nodes[i].children) {
            if (child < 0 || size_t(child) >= model.nodes.size()) {
                LOG_WARNING("Node <%s>: child %d out of range", node->name.c_str(), child);
                continue;
            }
            GltfNode* c = created[size_t(child)];
            // Example: with links 0 -> 1 and 1 -> 0, the first joins 0 and 1. The second finds
            // both in one tree and is refused, and a node listing itself is refused the same way.
            if (c->parent || trees.find(i) == trees.find(size_t(child))) {
                LOG_WARNING("Node <%s>: child %d already has a parent or closes a cycle", node->name.c_str(), child);
                continue;
            }
            c->parent = node;
            node->children.push_back(c);
            trees.join(i, size_t(child));
        }
    }
    // The roots are the nodes left without a parent, in file order.
    for (GltfNode* node : scene.nodes)
        if (!node->parent)
            scene.roots.push_back(node);
    return nodes;
}

std::map<int, GltfSkin*> cgltf_load_skin(const tinygltf::Model& model, const std::map<int, GltfNode*>& nodes,
                                         GltfScene& scene)
{
    std::map<int, GltfSkin*> skins;
    for (size_t s = 0; s < model.skins.size(); ++s) {
        const tinygltf::Skin& source = model.skins[s];
        auto skin = std::make_unique<GltfSkin>();
        skin->name = nameOr(source.name, " <unnamned>");
        size_t count = source.joints.size();
        if (count > kGltfMaxJoints) {
            LOG_WARNING("Skin <%s> has %d joints: only the first %d are used", skin->name.c_str(), int(count),
                        int(kGltfMaxJoints));
            count = kGltfMaxJoints;
        }
        skin->joints.assign(count, nullptr);
        // Each joint starts with an identity inverse bind matrix, which stays when the accessor is
        // absent, unreadable or sparse.
        skin->inverseBindMatrices.assign(count, Matrix::Identity());
        AccessorData inverseBind;
        std::string why;
        bool readable = false;
        if (source.inverseBindMatrices >= 0) {
            readable = accessorOpen(model, source.inverseBindMatrices, inverseBind, why);
            // Only float MAT4 accessors are read.
            if (readable && (inverseBind.components != 16 || inverseBind.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)) {
                why = "not a float MAT4 accessor";
                readable = false;
            }
            if (!readable)
                LOG_WARNING("Skin <%s>: inverse bind matrices not read: %s", skin->name.c_str(), why.c_str());
        }
        for (size_t j = 0; j < count; ++j) {
            const int jointIndex = source.joints[j];
            auto found = nodes.find(jointIndex);
            // A joint index with no node leaves a null joint.
            GltfNode* joint = found == nodes.end() ? nullptr : found->second;
            LOG_INFO("  Loading joint:%s", joint ? joint->name.c_str() : "<unnamed>");
            skin->joints[j] = joint;
            // Sparse accessors are not read: their joints keep the identity.
            if (!readable || inverseBind.sparse)
                continue;
            Matrix& m = skin->inverseBindMatrices[j];
            // A readable accessor without a buffer view, or too short for this joint, gives
            // Matrix{} here.
            if (!inverseBind.bytes || j >= inverseBind.count) {
                m = Matrix{};
                continue;
            }
            for (int e = 0; e < 16; ++e) {
                float v = float(rawAt(inverseBind, j, e));
                // Column-major to row-major with e = 4 x column + row; non-finite entries become
                // 0. Example: e = 12 (column 3, row 0) lands in m[3].
                m.m[4 * (e % 4) + e / 4] = std::isfinite(v) ? v : 0.0f;
            }
        }
        skins[int(s)] = skin.get();
        scene.skins.push_back(skin.get());
        scene.ownedSkins.push_back(std::move(skin));
    }
    return skins;
}

std::vector<GltfAnimation*> gltfImportAnimations(const tinygltf::Model& model,
                                                 const std::map<int, GltfNode*>& nodes, GltfScene& scene)
{
    std::vector<GltfAnimation*> animations;
    for (const tinygltf::Animation& source : model.animations) {
        auto animation = std::make_unique<GltfAnimation>();
        animation->name = nameOr(source.name);
        for (size_t c = 0; c < source.channels.size(); ++c) {
            const tinygltf::AnimationChannel& channelSource = source.channels[c];
            const char* skipped = nullptr;
            std::string why;
            GltfChannel channel;
            auto node = nodes.find(channelSource.target_node);
            // The checks run in order, and the first failure gives the reason.
            if (channelSource.sampler < 0 || size_t(channelSource.sampler) >= source.samplers.size())
                skipped = "sampler out of range";
            else if (node == nodes.end())
                skipped = "target node out of range";
            else if (channelSource.target_path == "weights")
                skipped = "morph-target weights are not animated";
            if (!skipped) {
                const tinygltf::AnimationSampler& sampler = source.samplers[size_t(channelSource.sampler)];
                channel.node = node->second;
                channel.interpolation = sampler.interpolation == "STEP"          ? GLTF_STEP
                                        : sampler.interpolation == "CUBICSPLINE" ? GLTF_CUBICSPLINE
                                                                                 : GLTF_LINEAR;
                // Unknown paths map to translation here but are refused just below.
                channel.path = channelSource.target_path == "rotation" ? GLTF_ROTATION
                               : channelSource.target_path == "scale"  ? GLTF_SCALE
                                                                       : GLTF_TRANSLATION;
                int components = 0;
                int timeComponents = 0;
                if (channelSource.target_path != "translation" && channelSource.target_path != "rotation" &&
                    channelSource.target_path != "scale") {
                    skipped = "unknown target path";
                } else if (!unpackFloats(model, sampler.input, channel.times, &timeComponents, why) ||
                           !unpackFloats(model, sampler.output, channel.values, &components, why)) {
                    // why lives until the end of this channel's iteration, so skipped stays valid
                    // for the warning.
                    skipped = why.c_str();
                } else if (timeComponents != 1) {
                    skipped = "key times are not scalars";
                } else if (channel.times.empty()) {
                    skipped = "no keys";
                } else if (components != (channel.path == GLTF_ROTATION ? 4 : 3)) {
                    skipped = "output of the wrong type for its path";
                } else if (channel.values.size() < channel.times.size() * size_t(components) *
                                                       (channel.interpolation == GLTF_CUBICSPLINE ? 3 : 1)) {
                    skipped = "fewer output values than keys";
                } else if (!std::all_of(channel.times.begin(), channel.times.end(),
                                        [](float t) { return std::isfinite(t); }) ||
                           !std::all_of(channel.values.begin(), channel.values.end(),
                                        [](float v) { return std::isfinite(v); })) {
                    skipped = "non-finite keys";
                }
                // Also set on skipped channels, which are dropped anyway.
                channel.components = components;
                if (!skipped) {
                    const tinygltf::Accessor& input = model.accessors[size_t(sampler.input)];
                    // The end comes from the input accessor's max when present and finite, else
                    // from the largest key time. The animation takes the longest of its channels:
                    // channels ending at 2 and 3.5 give 3.5.
                    float end = !input.maxValues.empty() && std::isfinite(input.maxValues[0])
                                    ? float(input.maxValues[0])
                                    : *std::max_element(channel.times.begin(), channel.times.end());
                    animation->duration = std::max(animation->duration, end);
                }
            }
            if (skipped) {
                LOG_WARNING("Animation <%s>: channel %d skipped: %s", animation->name.c_str(), int(c), skipped);
                continue;
            }
            // A node appears once in targets, however many channels drive it.
            animation->targets.insert(channel.node);
            animation->channels.push_back(std::move(channel));
        }
        if (animation->duration <= 0.0f)
            LOG_WARNING("Animation <%s> has a duration of 0: it holds its first keys", animation->name.c_str());
        // Skipped channels do not drop the animation; one left with no channels is still kept.
        animations.push_back(animation.get());
        scene.animations.push_back(animation.get());
        scene.ownedAnimations.push_back(std::move(animation));
    }
    return animations;
}

// ---- Operations ----

bool scene_load_gltf(const std::string& path)
{
    tinygltf::Model model;
    // Parse failures have already been logged.
    if (!gltfParseFile(path, model))
        return false;
    std::map<int, ResourceRecord*> meshRecords;
    std::vector<int> missing;
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const std::string name = gltfMeshResourceName(path, int(i), model.meshes[i].name);
        // Meshes already stored under their resource name are reused; only the rest are built.
        if (ResourceHead* existing = ResourceManagerStorage::get_by_name_type(name, PinType::Object))
            meshRecords[int(i)] = static_cast<ResourceRecord*>(existing);
        else
            missing.push_back(int(i));
    }
    for (const auto& [index, object] : cgltf_load_objects(path, model, missing)) {
        const std::string name = gltfMeshResourceName(path, index, model.meshes[size_t(index)].name);
        meshRecords[index] = ResourceManagerStorage::AddObject(CurrentStorage, name, object);
    }
    // Images become texture records; the returned map is not needed here.
    cgltf_load_images(path, model);

    auto scene = std::make_unique<GltfScene>();
    std::map<int, GltfNode*> nodes = gltfImportNodes(model, *scene);
    std::map<int, GltfSkin*> skins = cgltf_load_skin(model, nodes, *scene);
    // A node whose mesh or skin index has no record keeps null.
    for (const auto& [index, node] : nodes) {
        const tinygltf::Node& source = model.nodes[size_t(index)];
        auto mesh = meshRecords.find(source.mesh);
        if (mesh != meshRecords.end())
            node->mesh = mesh->second;
        auto skin = skins.find(source.skin);
        if (skin != skins.end())
            node->skin = skin->second;
    }
    gltfImportAnimations(model, nodes, *scene);
    if (!scene->animations.empty())
        scene_sample_animation(*scene->animations[0], 2.0f);
    for (const auto& [index, record] : meshRecords) {
        // Every mesh record of the file, reused ones included, is pointed at this new scene.
        if (record && record->object)
            static_cast<Object*>(record->object)->gltfScene = scene.get();
    }
    // The scene lives until the process ends, since the objects refer to it.
    ownedScenes().push_back(std::move(scene));
    return true;
}

bool scene_load_gltf_meshes(const std::string& path)
{
    tinygltf::Model model;
    if (!gltfParseFile(path, model))
        return false;
    std::vector<int> existing;
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const std::string name = gltfMeshResourceName(path, int(i), model.meshes[i].name);
        // Only meshes already in the current storage are reloaded; new meshes are not added.
        if (CurrentStorage && CurrentStorage->Find(name))
            existing.push_back(int(i));
    }
    for (const auto& [index, object] : cgltf_load_objects(path, model, existing)) {
        const std::string name = gltfMeshResourceName(path, index, model.meshes[size_t(index)].name);
        auto* previous = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(name, PinType::Object));
        // The reloaded mesh keeps the scene the old one was posed by.
        if (previous && previous->object)
            object->gltfScene = static_cast<Object*>(previous->object)->gltfScene;
        // The stored object is replaced under the same name.
        ResourceManagerStorage::ReplaceObject(CurrentStorage, name, object);
    }
    return true;
}
