/*
 * Parses the text of one declaration into a GLSL syntax tree and reads the UniformDeclInfo fields
 * from it by searching for nodes of given kinds. ParseScope links the scanner to the context and
 * frees the tree on every exit. The array count is read first because the value buffer is element
 * size times count. The type rules then set the class and size, an image declaration puts its
 * layout binding in the first four bytes, and initializer constants of the kinds the type allows
 * are copied into the buffer.
 */
#include "engine/uniform_grammar.h"

#include "engine/glsl_parse.h"
#include "engine/log.h"

#include <algorithm>
#include <cstring>

namespace {

enum ConstantKind : uint8_t {
    FloatConstants = 1,
    IntConstants = 2,
    UintConstants = 4,
};

// elementSize is the byte size of one array element; constants names the literal kinds an
// initializer of that type may supply.
struct TypeRule {
    int token;
    UniformTypeClass typeClass;
    int32_t elementSize;
    ConstantKind constants;
};

// Tested in this order; a later match overrides an earlier one.
const TypeRule kTypeRules[] = {
    {GLSL_FLOAT, UniformFloat, 4, FloatConstants},
    {GLSL_INT, UniformInt, 4, IntConstants},
    {GLSL_UINT, UniformUint, 4, UintConstants},
    {GLSL_SAMPLER2D, UniformSampler2D, 4, IntConstants},
    {GLSL_USAMPLER2D, UniformSampler2D, 4, IntConstants},
    {GLSL_SAMPLER2DSHADOW, UniformSampler2D, 4, IntConstants},
    {GLSL_SAMPLER2DARRAY, UniformSampler2DArray, 4, IntConstants},
    {GLSL_USAMPLER2DARRAY, UniformSampler2DArray, 4, IntConstants},
    {GLSL_SAMPLER2DARRAYSHADOW, UniformSampler2DArray, 4, IntConstants},
    {GLSL_SAMPLER3D, UniformSampler3D, 4, IntConstants},
    {GLSL_USAMPLER3D, UniformSampler3D, 4, IntConstants},
    {GLSL_SAMPLERCUBE, UniformSamplerCube, 4, IntConstants},
    {GLSL_IMAGE2D, UniformImage2D, 4, IntConstants},
    {GLSL_UIMAGE2D, UniformImage2D, 4, IntConstants},
    {GLSL_IMAGE3D, UniformImage3D, 4, IntConstants},
    {GLSL_UIMAGE3D, UniformImage3D, 4, IntConstants},
    {GLSL_VEC2, UniformVec2, 8, FloatConstants},
    {GLSL_VEC3, UniformVec3, 12, FloatConstants},
    {GLSL_VEC4, UniformVec4, 16, FloatConstants},
    {GLSL_MAT3, UniformMat3, 36, FloatConstants},
    {GLSL_MAT4, UniformMat4, 64, FloatConstants},
};

// Frees the tree whatever way the reader leaves.
struct ParseScope {
    GlslScanner scanner;
    GlslParseContext context;

    explicit ParseScope(std::string_view text)
    {
        scanner.text.assign(text);
        scanner.context = &context;
        context.scanner = &scanner;
    }
    ~ParseScope() { glslTreeArenaFree(&context); }
};

}  // namespace

bool ReadUniformDeclaration(std::string_view text, UniformDeclInfo& info)
{
    ParseScope parse(text);
    GlslParseContext* context = &parse.context;
    // A parse error, an empty tree, or a text without the uniform keyword is not taken as a
    // uniform declaration.
    if (glslParseTree(context) || !context->root)
        return false;
    ParseNode* root = context->root;
    if (!glslFindNode(root, GLSL_UNIFORM))
        return false;

    ParseNode* typeSpecifier = glslFindNode(root, GLSL_TYPE_SPECIFIER);
    ParseNode* initializer = glslFindNode(root, GLSL_INITIALIZER);
    ParseNode* declarator = glslFindNode(root, GLSL_SINGLE_DECLARATION_INIT);
    if (!declarator)
        declarator = glslFindNode(root, GLSL_SINGLE_DECLARATION);
    ParseNode* dimension = glslFindNode(root, GLSL_ARRAY_DIMENSION);
    if (!declarator)
        return false;

    const ParseNode* nameNode = nullptr;
    // The name is the declarator's first identifier child; a declarator without one answers false.
    for (int32_t i = 0; i < declarator->childCount && !nameNode; ++i) {
        if (declarator->children[i]->kind == GLSL_IDENTIFIER)
            nameNode = declarator->children[i];
    }
    if (!nameNode || !nameNode->value.text)
        return false;
    info.name = nameNode->value.text;

    info.location = 0;
    info.isArray = dimension ? 1 : 0;
    info.count = 1;
    if (dimension) {
        // A size given by a name ("lights[MAX_LIGHTS]") or left out keeps one
        // element, so the first one can still be set.
        if (const ParseNode* size = glslFindNode(dimension, GLSL_INTCONSTANT))
            info.count = size->value.intValue;
    }
    // A literal 0 or a size above kMaxUniformArrayCount is refused, so the buffer below never
    // exceeds 64 * 16384 bytes.
    if (info.count < 1 || info.count > kMaxUniformArrayCount) {
        LOG_ERROR("Uniform <%s>: array size %d is out of range (1 to %d)", info.name.c_str(), info.count,
                  kMaxUniformArrayCount);
        return false;
    }

    info.typeClass = UniformOther;
    info.size = 0;
    uint8_t constants = 0;
    if (typeSpecifier) {
        // Every rule is tested, so the last matching rule sets the class and size, while the
        // constant kinds of all matching rules add up. For vec3 lights[4] this gives UniformVec3
        // and 12 * 4 = 48 bytes.
        for (const TypeRule& rule : kTypeRules) {
            if (glslFindNode(typeSpecifier, rule.token)) {
                info.typeClass = rule.typeClass;
                info.size = rule.elementSize * info.count;
                constants |= rule.constants;
            }
        }
    }
    // The buffer is zeroed, so any slot the initializer does not reach uploads as zero;
    // UniformOther keeps size 0 and an empty buffer.
    info.values.assign(size_t(info.size), 0);

    if (info.typeClass == UniformImage2D || info.typeClass == UniformImage3D) {
        ParseNode* layoutIds[kGlslCollectMax];
        int layoutCount = 0;
        glslCollectNodes(root, GLSL_LAYOUT_QUALIFIER_ID, layoutIds, &layoutCount);
        for (int i = 0; i < layoutCount; ++i) {
            const ParseNode* id = layoutIds[i];
            // The bound c + 1 < childCount makes sure a child follows the binding name. An image's
            // size is at least 4, so the four-byte copy of the binding fits.
            for (int32_t c = 0; c + 1 < id->childCount; ++c) {
                const ParseNode* child = id->children[c];
                if (child->kind == GLSL_IDENTIFIER && child->value.text &&
                    std::strcmp(child->value.text, "binding") == 0) {
                    const ParseNode* value = id->children[c + 1];
                    if (value->kind == GLSL_INTCONSTANT)
                        std::memcpy(info.values.data(), &value->value.intValue, 4);
                    break;
                }
            }
        }
    }

    if (initializer && info.size > 0) {
        ParseNode* found[kGlslCollectMax];
        int foundCount = 0;
        if (constants & FloatConstants)
            glslCollectNodes(initializer, GLSL_FLOATCONSTANT, found, &foundCount);
        if (constants & IntConstants)
            glslCollectNodes(initializer, GLSL_INTCONSTANT, found, &foundCount);
        if (constants & UintConstants)
            glslCollectNodes(initializer, GLSL_UINTCONSTANT, found, &foundCount);
        // At most one four-byte constant is copied per slot, taken from the first four bytes of
        // the node's value. A vec4 has 16 / 4 = 4 slots, so a fifth constant is dropped.
        int stored = std::min(foundCount, info.size / 4);
        for (int i = 0; i < stored; ++i)
            std::memcpy(info.values.data() + 4 * i, &found[i]->value, 4);
    }
    return true;
}
