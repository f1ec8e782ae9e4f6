/*
 * Builds glTF 2.0 documents in memory for test and benchmark fixtures. A Writer keeps the JSON
 * document and one growing binary buffer: view appends bytes, accessor wraps a new view, and
 * floats and indices add typed accessors, each returning the index that a fixture then stores in
 * its JSON. The three output methods copy the document, add the single buffer entry in their own
 * form and serialise it, so doc itself never holds a buffer and can be written again. pngRGBA
 * encodes images in memory so that a fixture can embed them through a view.
 */
#include "gltf_writer.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>

using nlohmann::json;

namespace gltfw {

Writer::Writer()
{
    // The document starts with only the asset entry; arrays such as bufferViews and accessors come
    // into being on their first push_back, since a null nlohmann value becomes an array then.
    doc["asset"] = {{"version", "2.0"}, {"generator", "demotool fixtures"}};
}

int Writer::view(const void* bytes, size_t size)
{
    // Every view starts on a 4-byte boundary, which float and 32-bit index accessors need; e.g.
    // with 6 bytes already in bin, two zeros are added and the view starts at offset 8.
    while (bin.size() % 4 != 0)
        bin.push_back(0);
    size_t offset = bin.size();
    bin.resize(offset + size);
    // Skipping the copy for an empty view avoids passing a possibly null pointer to memcpy; the
    // view is still recorded with byteLength 0.
    if (size > 0)
        std::memcpy(bin.data() + offset, bytes, size);
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}});
    return int(doc["bufferViews"].size()) - 1;
}

int Writer::accessor(const void* bytes, size_t size, int componentType, size_t count, const char* type)
{
    int v = view(bytes, size);
    // `size` is in bytes while `count` is in elements; e.g. 12 floats as VEC3 are 48 bytes and
    // count 4.
    doc["accessors"].push_back({{"bufferView", v}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return int(doc["accessors"].size()) - 1;
}

int Writer::floats(const std::vector<float>& values, const char* type)
{
    const std::string t = type;
    // Anything that is not SCALAR or VEC2..VEC4 is taken as 16 components (MAT4); such accessors
    // get no min and max.
    size_t n = t == "SCALAR" ? 1 : t == "VEC2" ? 2 : t == "VEC3" ? 3 : t == "VEC4" ? 4 : 16;
    size_t count = values.size() / n;
    int a = accessor(values.data(), values.size() * 4, kFloat, count, type);
    // Bounds are per component, e.g. the quad's positions give min (0, 0, 0) and max (1, 1, 0); an
    // empty vector gets none.
    if (n <= 4 && count > 0) {
        std::vector<float> lo(n, std::numeric_limits<float>::max()), hi(n, -std::numeric_limits<float>::max());
        for (size_t i = 0; i < count; ++i) {
            for (size_t c = 0; c < n; ++c) {
                lo[c] = std::min(lo[c], values[i * n + c]);
                hi[c] = std::max(hi[c], values[i * n + c]);
            }
        }
        doc["accessors"][size_t(a)]["min"] = lo;
        doc["accessors"][size_t(a)]["max"] = hi;
    }
    return a;
}

int Writer::indices(const std::vector<uint32_t>& values)
{
    return accessor(values.data(), values.size() * 4, kUnsignedInt, values.size(), "SCALAR");
}

std::string base64(const uint8_t* bytes, size_t size)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    // Each 3-byte group becomes 4 characters, and a short final group is padded with '='; e.g. 4
    // bytes give 8 characters ending in "==".
    for (size_t i = 0; i < size; i += 3) {
        uint32_t word = uint32_t(bytes[i]) << 16;
        if (i + 1 < size)
            word |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < size)
            word |= bytes[i + 2];
        out += table[(word >> 18) & 63];
        out += table[(word >> 12) & 63];
        out += i + 1 < size ? table[(word >> 6) & 63] : '=';
        out += i + 2 < size ? table[word & 63] : '=';
    }
    return out;
}

std::string Writer::gltfEmbedded() const
{
    json d = doc;
    // With no binary data no buffers entry is written.
    if (bin.empty())
        return d.dump(1);
    d["buffers"] = json::array(
        {{{"byteLength", bin.size()},
          {"uri", "data:application/octet-stream;base64," + base64(bin.data(), bin.size())}}});
    return d.dump(1);
}

std::string Writer::gltfExternal(const std::string& binName) const
{
    json d = doc;
    // The buffer is referenced by name only; the caller must write `bin` to that file itself.
    d["buffers"] = json::array({{{"byteLength", bin.size()}, {"uri", binName}}});
    return d.dump(1);
}

std::string Writer::glb() const
{
    json d = doc;
    d["buffers"] = json::array({{{"byteLength", bin.size()}}});
    std::string text = d.dump();
    // GLB chunks must be 4-byte aligned: the JSON chunk is padded with spaces and the binary chunk
    // with zeros, and the chunk lengths written are the padded ones.
    while (text.size() % 4 != 0)
        text += ' ';
    std::vector<uint8_t> chunk = bin;
    while (chunk.size() % 4 != 0)
        chunk.push_back(0);
    std::string out;
    // Appends each value as its four bytes in host byte order.
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(0x46546C67);
    u32(2);
    // Total length: the 12-byte header plus two chunks, each with an 8-byte length-and-type
    // header.
    u32(uint32_t(12 + 8 + text.size() + 8 + chunk.size()));
    u32(uint32_t(text.size()));
    u32(0x4E4F534A);
    out += text;
    u32(uint32_t(chunk.size()));
    u32(0x004E4942);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return out;
}

std::vector<uint8_t> pngRGBA(int width, int height, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error jumps back here, and an empty vector is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The write callback appends libpng's output to `out` through the io pointer, so no file is
    // involved; no flush function is needed.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + size_t(y) * size_t(width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- Fixtures ----

Writer twoPrimitiveScene()
{
    Writer w;
    std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<float> quadNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<float> quadUV = {0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<float> quadColor = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    std::vector<float> tri = {2, 0, 0, 3, 0, 0, 2, 1, 0};
    // Braced lists are evaluated left to right, so the accessors are numbered in call order: quad
    // POSITION 0, NORMAL 1, TEXCOORD_0 2, COLOR_0 3, its indices 4, then the triangle's POSITION 5
    // and indices 6.
    json first = {{"attributes",
                   {{"POSITION", w.floats(quad, "VEC3")},
                    {"NORMAL", w.floats(quadNormals, "VEC3")},
                    {"TEXCOORD_0", w.floats(quadUV, "VEC2")},
                    {"COLOR_0", w.floats(quadColor, "VEC4")}}},
                  {"indices", w.indices({0, 1, 2, 0, 2, 3})},
                  {"material", 0}};
    json second = {{"attributes", {{"POSITION", w.floats(tri, "VEC3")}}},
                   {"indices", w.indices({0, 1, 2})},
                   {"material", 1}};
    // The order of the materials matches the primitives' material indices: 0 is Red, 1 is Blue.
    w.doc["materials"] = json::array({{{"name", "Red"}}, {{"name", "Blue"}}});
    w.doc["meshes"] = json::array({{{"name", "Pair"}, {"primitives", {first, second}}}});
    w.doc["nodes"] = json::array({{{"name", "Holder"}, {"mesh", 0}}});
    w.doc["scenes"] = json::array({{{"name", "Pairs"}, {"nodes", {0}}}});
    w.doc["scene"] = 0;
    return w;
}

Writer skinnedTwoBoneScene(int segments)
{
    Writer w;
    std::vector<float> positions, normals, uvs;
    std::vector<uint16_t> joints;
    std::vector<float> weights;
    std::vector<uint32_t> index;
    for (int r = 0; r <= segments; ++r) {
        // For segments = 2 the rows sit at y = 0, 1, 2 and the Root/Tip weights run (1, 0), (0.5,
        // 0.5), (0, 1).
        float y = 2.0f * float(r) / float(segments);
        float tip = y / 2.0f;
        for (float x : {-0.25f, 0.25f}) {
            positions.insert(positions.end(), {x, y, 0.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
            // u along the strip, v across it: a texture in planar mapping spans the whole strip.
            uvs.insert(uvs.end(), {tip, x < 0.0f ? 0.0f : 1.0f});
            joints.insert(joints.end(), {0, 1, 0, 0});
            weights.insert(weights.end(), {1.0f - tip, tip, 0.0f, 0.0f});
        }
        if (r > 0) {
            // Each row adds two vertices, so a and a + 1 are the lower left and right corners and
            // a + 2 and a + 3 the upper ones; the two triangles cover the quad between the rows.
            uint32_t a = uint32_t(2 * (r - 1));
            index.insert(index.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
        }
    }
    json prim = {{"attributes",
                  {{"POSITION", w.floats(positions, "VEC3")},
                   {"NORMAL", w.floats(normals, "VEC3")},
                   {"TEXCOORD_0", w.floats(uvs, "VEC2")},
                   {"JOINTS_0", w.accessor(joints.data(), joints.size() * 2, kUnsignedShort, joints.size() / 4, "VEC4")},
                   {"WEIGHTS_0", w.floats(weights, "VEC4")}}},
                 {"indices", w.indices(index)},
                 {"material", 0}};
    // Column-major inverse bind matrices: Root at the origin, Tip at y = 1.
    std::vector<float> inverseBind = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    int ibm = w.floats(inverseBind, "MAT4");

    const float s = std::sqrt(0.5f);
    int times = w.floats({0.0f, 1.0f}, "SCALAR");
    int rotations = w.floats({0, 0, 0, 1, 0, 0, s, s}, "VEC4");
    int translations = w.floats({0, 0, 0, 1, 0, 0}, "VEC3");

    std::vector<uint8_t> pixels = {255, 255, 255, 255, 200, 40, 40, 255, 40, 40, 200, 255, 255, 255, 255, 255};
    std::vector<uint8_t> png = pngRGBA(2, 2, pixels);
    // The PNG goes into the same binary buffer as the meshes, so each output form carries it
    // without a separate file.
    int imageView = w.view(png.data(), png.size());

    w.doc["images"] = json::array({{{"name", "Checker"}, {"bufferView", imageView}, {"mimeType", "image/png"}}});
    w.doc["textures"] = json::array({{{"source", 0}}});
    w.doc["materials"] = json::array(
        {{{"name", "Skin"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    w.doc["meshes"] = json::array({{{"name", "Strip"}, {"primitives", {prim}}}});
    w.doc["nodes"] = json::array({
        {{"name", "Body"}, {"mesh", 0}, {"skin", 0}},
        {{"name", "Root"}, {"children", {2}}},
        {{"name", "Tip"}, {"translation", {0, 1, 0}}},
    });
    // Skin joint 0 is node Root and joint 1 node Tip, matching the JOINTS_0 values 0 and 1 and the
    // order of the inverse bind matrices.
    w.doc["skins"] = json::array({{{"name", "Rig"}, {"joints", {1, 2}}, {"inverseBindMatrices", ibm}}});
    w.doc["animations"] = json::array(
        {{{"name", "Bend"},
          {"samplers",
           {{{"input", times}, {"output", rotations}, {"interpolation", "LINEAR"}},
            {{"input", times}, {"output", translations}, {"interpolation", "LINEAR"}}}},
          {"channels",
           {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
            {{"sampler", 1}, {"target", {{"node", 1}, {"path", "translation"}}}}}}}});
    // Tip is reached as Root's child, so only Body and Root are listed as scene roots.
    w.doc["scenes"] = json::array({{{"name", "Skinned"}, {"nodes", {0, 1}}}});
    w.doc["scene"] = 0;
    return w;
}

Writer gridScene(int triangles)
{
    Writer w;
    // The grid has side x side quads of two triangles each; e.g. 200 triangles give side 10 and
    // exactly 200 triangles, while a request below 8 still gives one quad.
    int side = std::max(1, int(std::sqrt(double(triangles) / 2.0)));
    std::vector<float> positions, normals;
    std::vector<uint32_t> index;
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            // The height sin((x + y) * 0.1) makes the grid non-flat, yet every normal is +z.
            positions.insert(positions.end(), {float(x), float(y), std::sin(float(x + y) * 0.1f)});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
        }
    }
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Rows hold side + 1 vertices, so b is the vertex directly above a.
            uint32_t a = uint32_t(y * (side + 1) + x);
            uint32_t b = a + uint32_t(side + 1);
            index.insert(index.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    }
    json prim = {{"attributes", {{"POSITION", w.floats(positions, "VEC3")}, {"NORMAL", w.floats(normals, "VEC3")}}},
                 {"indices", w.indices(index)}};
    w.doc["meshes"] = json::array({{{"name", "Grid"}, {"primitives", {prim}}}});
    w.doc["nodes"] = json::array({{{"name", "Grid"}, {"mesh", 0}}});
    w.doc["scenes"] = json::array({{{"nodes", {0}}}});
    w.doc["scene"] = 0;
    return w;
}

}  // namespace gltfw
