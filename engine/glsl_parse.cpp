/*
 * Turns GLSL text into a tree of ParseNodes and searches that tree. glslLex cuts the scanner's
 * text into tokens, and glslNodeCreate and glslLeafText build nodes. glslParseTree then replaces
 * each list that nests in itself with one node holding all its items. Nodes, child arrays and
 * identifier copies all come from the context's bump arena. They stay valid until
 * glslTreeArenaFree releases every block at once, so no tree or identifier pointer may be used
 * after that call. The search walks keep their own stacks, because long left-nested lists would
 * otherwise nest calls as deep as the list is long.
 */
#include "engine/glsl_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

// The construct kinds in the header start at 470, right after these token codes. If the grammar's
// token order changed, token and construct kinds could overlap, and this check makes the build
// fail instead of mislabelling nodes.
static_assert(GLSL_CONST == 258 && GLSL_IDENTIFIER == 411 && GLSL_PRECISION == 468,
              "token codes follow the declaration order of glsl_grammar.y");

// ---- Arena ----

namespace {

// Each block starts with this header; the usable space follows it.
struct ArenaBlockHeader {
    // Links the blocks in allocation order, starting at arena.first, so glslTreeArenaFree can walk
    // and free all of them.
    char* nextBlock;
    // The whole block's byte count, header included.
    size_t size;
};

// Makes a new block the current one. Whatever space was left in the previous block is not used
// again. On a failed malloc it returns null and leaves the arena unchanged.
char* arenaNewBlock(GlslArena& arena, size_t minimumUsable)
{
    // A request too big for a normal block gets its own block. A 2 MiB request, for example, gets
    // 2 MiB plus the header instead of the 1 MiB default.
    size_t size = std::max(kGlslArenaBlockSize, minimumUsable + sizeof(ArenaBlockHeader));
    char* block = static_cast<char*>(std::malloc(size));
    if (!block)
        return nullptr;
    auto* header = reinterpret_cast<ArenaBlockHeader*>(block);
    header->nextBlock = nullptr;
    header->size = size;
    if (arena.current)
        reinterpret_cast<ArenaBlockHeader*>(arena.current)->nextBlock = block;
    else
        arena.first = block;
    arena.current = block;
    arena.next = block + sizeof(ArenaBlockHeader);
    arena.end = block + size;
    return block;
}

}  // namespace

void* glslTreeArenaAlloc(GlslParseContext* context, size_t size, size_t alignment)
{
    GlslArena& arena = context->arena;
    // Asks for size plus alignment, so the padding can never run past end. Alignment must be
    // nonzero because the rounding below divides by it; callers here pass 8 or 1.
    if (!arena.current || size_t(arena.end - arena.next) < size + alignment) {
        if (!arenaNewBlock(arena, size + alignment)) {
            // Aborts instead of returning null, so no caller needs a null check.
            std::fputs("glslTreeArenaAlloc: out of memory\n", stderr);
            std::abort();
        }
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(arena.next);
    // Rounds the address up to a multiple of alignment. For example, 0x1003 with alignment 8 gives
    // (0x1003 + 7) / 8 * 8 = 0x1008, which uses 5 of the 8 spare bytes.
    address = (address + alignment - 1) / alignment * alignment;
    arena.next = reinterpret_cast<char*>(address) + size;
    return reinterpret_cast<void*>(address);
}

void glslTreeArenaFree(GlslParseContext* context)
{
    // Each block's link is read before the block is freed, since the link lives inside it.
    char* block = context->arena.first;
    while (block) {
        char* next = reinterpret_cast<ArenaBlockHeader*>(block)->nextBlock;
        std::free(block);
        block = next;
    }
    // After the reset, the next allocation starts a new chain, and every node from before is
    // dangling.
    context->arena = GlslArena{};
}

// ---- Nodes ----

ParseNode* glslNodeCreate(GlslParseContext* context, int kind, std::initializer_list<ParseNode*> children)
{
    int32_t count = 0;
    // Counting stops at the first null, so {a, nullptr, c} gives a node with one child, a. The
    // grammar can pass optional parts as null this way.
    for (ParseNode* child : children) {
        if (!child)
            break;
        ++count;
    }
    // The ParseNode initializers run, so kind, value and children start zeroed. No destructor ever
    // runs; the arena frees the memory.
    auto* node = new (glslTreeArenaAlloc(context, sizeof(ParseNode), 8)) ParseNode;
    node->kind = int16_t(kind);
    node->childCount = count;
    if (count > 0) {
        // A leaf keeps children null and has childCount 0.
        node->children = static_cast<ParseNode**>(glslTreeArenaAlloc(context, sizeof(ParseNode*) * count, 8));
        std::copy_n(children.begin(), count, node->children);
    }
    return node;
}

ParseNode* glslLeafText(GlslParseContext* context, int kind, const char* text)
{
    ParseNode* node = glslNodeCreate(context, kind);
    // Only the pointer is stored. The text must live as long as the tree, as the lexer's arena
    // copies do.
    node->value.text = text;
    return node;
}

// ---- Lexer ----

namespace {

const tsl::robin_map<std::string_view, int>& keywordTable()
{
    // Built once, on the first call. The keys view string literals, so they never dangle. A word
    // missing from the table is lexed as GLSL_IDENTIFIER.
    static const tsl::robin_map<std::string_view, int> table = {
        {"const", GLSL_CONST}, {"bool", GLSL_BOOL}, {"float", GLSL_FLOAT}, {"double", GLSL_DOUBLE},
        {"int", GLSL_INT}, {"uint", GLSL_UINT}, {"break", GLSL_BREAK}, {"continue", GLSL_CONTINUE},
        {"do", GLSL_DO}, {"else", GLSL_ELSE}, {"for", GLSL_FOR}, {"if", GLSL_IF},
        {"discard", GLSL_DISCARD}, {"return", GLSL_RETURN}, {"switch", GLSL_SWITCH}, {"case", GLSL_CASE},
        {"default", GLSL_DEFAULT}, {"subroutine", GLSL_SUBROUTINE},
        {"bvec2", GLSL_BVEC2}, {"bvec3", GLSL_BVEC3}, {"bvec4", GLSL_BVEC4},
        {"ivec2", GLSL_IVEC2}, {"ivec3", GLSL_IVEC3}, {"ivec4", GLSL_IVEC4},
        {"uvec2", GLSL_UVEC2}, {"uvec3", GLSL_UVEC3}, {"uvec4", GLSL_UVEC4},
        {"vec2", GLSL_VEC2}, {"vec3", GLSL_VEC3}, {"vec4", GLSL_VEC4},
        {"mat2", GLSL_MAT2}, {"mat3", GLSL_MAT3}, {"mat4", GLSL_MAT4},
        {"centroid", GLSL_CENTROID}, {"in", GLSL_IN}, {"out", GLSL_OUT}, {"inout", GLSL_INOUT},
        {"uniform", GLSL_UNIFORM}, {"patch", GLSL_PATCH}, {"sample", GLSL_SAMPLE}, {"buffer", GLSL_BUFFER},
        {"shared", GLSL_SHARED}, {"coherent", GLSL_COHERENT}, {"volatile", GLSL_VOLATILE},
        {"restrict", GLSL_RESTRICT}, {"readonly", GLSL_READONLY}, {"writeonly", GLSL_WRITEONLY},
        {"dvec2", GLSL_DVEC2}, {"dvec3", GLSL_DVEC3}, {"dvec4", GLSL_DVEC4},
        {"dmat2", GLSL_DMAT2}, {"dmat3", GLSL_DMAT3}, {"dmat4", GLSL_DMAT4},
        {"noperspective", GLSL_NOPERSPECTIVE}, {"flat", GLSL_FLAT}, {"smooth", GLSL_SMOOTH},
        {"layout", GLSL_LAYOUT},
        {"mat2x2", GLSL_MAT2X2}, {"mat2x3", GLSL_MAT2X3}, {"mat2x4", GLSL_MAT2X4},
        {"mat3x2", GLSL_MAT3X2}, {"mat3x3", GLSL_MAT3X3}, {"mat3x4", GLSL_MAT3X4},
        {"mat4x2", GLSL_MAT4X2}, {"mat4x3", GLSL_MAT4X3}, {"mat4x4", GLSL_MAT4X4},
        {"dmat2x2", GLSL_DMAT2X2}, {"dmat2x3", GLSL_DMAT2X3}, {"dmat2x4", GLSL_DMAT2X4},
        {"dmat3x2", GLSL_DMAT3X2}, {"dmat3x3", GLSL_DMAT3X3}, {"dmat3x4", GLSL_DMAT3X4},
        {"dmat4x2", GLSL_DMAT4X2}, {"dmat4x3", GLSL_DMAT4X3}, {"dmat4x4", GLSL_DMAT4X4},
        {"atomic_uint", GLSL_ATOMIC_UINT},
        {"sampler1D", GLSL_SAMPLER1D}, {"sampler2D", GLSL_SAMPLER2D}, {"sampler3D", GLSL_SAMPLER3D},
        {"samplerCube", GLSL_SAMPLERCUBE}, {"sampler1DShadow", GLSL_SAMPLER1DSHADOW},
        {"sampler2DShadow", GLSL_SAMPLER2DSHADOW}, {"samplerCubeShadow", GLSL_SAMPLERCUBESHADOW},
        {"sampler1DArray", GLSL_SAMPLER1DARRAY}, {"sampler2DArray", GLSL_SAMPLER2DARRAY},
        {"sampler1DArrayShadow", GLSL_SAMPLER1DARRAYSHADOW}, {"sampler2DArrayShadow", GLSL_SAMPLER2DARRAYSHADOW},
        {"isampler1D", GLSL_ISAMPLER1D}, {"isampler2D", GLSL_ISAMPLER2D}, {"isampler3D", GLSL_ISAMPLER3D},
        {"isamplerCube", GLSL_ISAMPLERCUBE}, {"isampler1DArray", GLSL_ISAMPLER1DARRAY},
        {"isampler2DArray", GLSL_ISAMPLER2DARRAY},
        {"usampler1D", GLSL_USAMPLER1D}, {"usampler2D", GLSL_USAMPLER2D}, {"usampler3D", GLSL_USAMPLER3D},
        {"usamplerCube", GLSL_USAMPLERCUBE}, {"usampler1DArray", GLSL_USAMPLER1DARRAY},
        {"usampler2DArray", GLSL_USAMPLER2DARRAY},
        {"sampler2DRect", GLSL_SAMPLER2DRECT}, {"sampler2DRectShadow", GLSL_SAMPLER2DRECTSHADOW},
        {"isampler2DRect", GLSL_ISAMPLER2DRECT}, {"usampler2DRect", GLSL_USAMPLER2DRECT},
        {"samplerBuffer", GLSL_SAMPLERBUFFER}, {"isamplerBuffer", GLSL_ISAMPLERBUFFER},
        {"usamplerBuffer", GLSL_USAMPLERBUFFER},
        {"samplerCubeArray", GLSL_SAMPLERCUBEARRAY}, {"samplerCubeArrayShadow", GLSL_SAMPLERCUBEARRAYSHADOW},
        {"isamplerCubeArray", GLSL_ISAMPLERCUBEARRAY}, {"usamplerCubeArray", GLSL_USAMPLERCUBEARRAY},
        {"sampler2DMS", GLSL_SAMPLER2DMS}, {"isampler2DMS", GLSL_ISAMPLER2DMS}, {"usampler2DMS", GLSL_USAMPLER2DMS},
        {"sampler2DMSArray", GLSL_SAMPLER2DMSARRAY}, {"isampler2DMSArray", GLSL_ISAMPLER2DMSARRAY},
        {"usampler2DMSArray", GLSL_USAMPLER2DMSARRAY},
        {"image1D", GLSL_IMAGE1D}, {"iimage1D", GLSL_IIMAGE1D}, {"uimage1D", GLSL_UIMAGE1D},
        {"image2D", GLSL_IMAGE2D}, {"iimage2D", GLSL_IIMAGE2D}, {"uimage2D", GLSL_UIMAGE2D},
        {"image3D", GLSL_IMAGE3D}, {"iimage3D", GLSL_IIMAGE3D}, {"uimage3D", GLSL_UIMAGE3D},
        {"image2DRect", GLSL_IMAGE2DRECT}, {"iimage2DRect", GLSL_IIMAGE2DRECT}, {"uimage2DRect", GLSL_UIMAGE2DRECT},
        {"imageCube", GLSL_IMAGECUBE}, {"iimageCube", GLSL_IIMAGECUBE}, {"uimageCube", GLSL_UIMAGECUBE},
        {"imageBuffer", GLSL_IMAGEBUFFER}, {"iimageBuffer", GLSL_IIMAGEBUFFER}, {"uimageBuffer", GLSL_UIMAGEBUFFER},
        {"image1DArray", GLSL_IMAGE1DARRAY}, {"iimage1DArray", GLSL_IIMAGE1DARRAY},
        {"uimage1DArray", GLSL_UIMAGE1DARRAY},
        {"image2DArray", GLSL_IMAGE2DARRAY}, {"iimage2DArray", GLSL_IIMAGE2DARRAY},
        {"uimage2DArray", GLSL_UIMAGE2DARRAY},
        {"imageCubeArray", GLSL_IMAGECUBEARRAY}, {"iimageCubeArray", GLSL_IIMAGECUBEARRAY},
        {"uimageCubeArray", GLSL_UIMAGECUBEARRAY},
        {"image2DMS", GLSL_IMAGE2DMS}, {"iimage2DMS", GLSL_IIMAGE2DMS}, {"uimage2DMS", GLSL_UIMAGE2DMS},
        {"image2DMSArray", GLSL_IMAGE2DMSARRAY}, {"iimage2DMSArray", GLSL_IIMAGE2DMSARRAY},
        {"uimage2DMSArray", GLSL_UIMAGE2DMSARRAY},
        {"struct", GLSL_STRUCT}, {"void", GLSL_VOID}, {"while", GLSL_WHILE},
        {"true", GLSL_TRUE}, {"false", GLSL_FALSE},
        {"invariant", GLSL_INVARIANT}, {"precise", GLSL_PRECISE},
        {"highp", GLSL_HIGH_PRECISION}, {"mediump", GLSL_MEDIUM_PRECISION}, {"lowp", GLSL_LOW_PRECISION},
        {"precision", GLSL_PRECISION},
    };
    return table;
}

struct Operator {
    const char* text;
    int token;
};

// Longest first, so the first match is the longest one.
const Operator kOperators[] = {
    {"<<=", GLSL_LEFT_ASSIGN}, {">>=", GLSL_RIGHT_ASSIGN},
    {"<<", GLSL_LEFT_OP}, {">>", GLSL_RIGHT_OP}, {"++", GLSL_INC_OP}, {"--", GLSL_DEC_OP},
    {"<=", GLSL_LE_OP}, {">=", GLSL_GE_OP}, {"==", GLSL_EQ_OP}, {"!=", GLSL_NE_OP},
    {"&&", GLSL_AND_OP}, {"||", GLSL_OR_OP}, {"^^", GLSL_XOR_OP},
    {"*=", GLSL_MUL_ASSIGN}, {"/=", GLSL_DIV_ASSIGN}, {"+=", GLSL_ADD_ASSIGN}, {"%=", GLSL_MOD_ASSIGN},
    {"&=", GLSL_AND_ASSIGN}, {"^=", GLSL_XOR_ASSIGN}, {"|=", GLSL_OR_ASSIGN}, {"-=", GLSL_SUB_ASSIGN},
    {"(", GLSL_LEFT_PAREN}, {")", GLSL_RIGHT_PAREN}, {"[", GLSL_LEFT_BRACKET}, {"]", GLSL_RIGHT_BRACKET},
    {"{", GLSL_LEFT_BRACE}, {"}", GLSL_RIGHT_BRACE}, {".", GLSL_DOT}, {",", GLSL_COMMA}, {":", GLSL_COLON},
    {"=", GLSL_EQUAL}, {";", GLSL_SEMICOLON}, {"!", GLSL_BANG}, {"-", GLSL_DASH}, {"~", GLSL_TILDE},
    {"+", GLSL_PLUS}, {"*", GLSL_STAR}, {"/", GLSL_SLASH}, {"%", GLSL_PERCENT}, {"<", GLSL_LEFT_ANGLE},
    {">", GLSL_RIGHT_ANGLE}, {"|", GLSL_VERTICAL_BAR}, {"^", GLSL_CARET}, {"&", GLSL_AMPERSAND},
    {"?", GLSL_QUESTION},
};

bool isIdentifierStart(char c)
{
    // Only ASCII letters and underscore can start a name; the identifier loop also accepts digits
    // after the first character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// All consumption goes through here so that line and column follow the text. A newline moves to
// the next line at column 1. The caller must keep position + count within the text.
void advance(GlslScanner* s, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (s->text[s->position + i] == '\n') {
            ++s->line;
            s->column = 1;
        } else {
            ++s->column;
        }
    }
    s->position += count;
}

// Characters no rule matches go to standard output, as a generated scanner's default rule does.
void echoUnmatched(GlslScanner* s)
{
    std::fputc(s->text[s->position], stdout);
    advance(s, 1);
}

}  // namespace

// Returns one token per call and 0 once the text is used up. Whitespace, comments and whole '#'
// lines are consumed first. The value is set by token type: ival for keywords, operators and
// integers, fval for floats, and text for identifiers. The location runs from the first character
// to the column just after the last one.
int glslLex(GLSLYYSTYPE* value, GLSLYYLTYPE* location, GlslScanner* s)
{
    const std::string& text = s->text;
    const size_t size = text.size();
    while (s->position < size) {
        const size_t pos = s->position;
        const char c = text[pos];
        const char next = pos + 1 < size ? text[pos + 1] : '\0';

        // inComment is kept in the scanner, so a block comment is still skipped when a later call
        // resumes.
        if (s->inComment) {
            if (c == '*' && next == '/') {
                advance(s, 2);
                s->inComment = false;
            } else if (c == '*' || c == '\n') {
                echoUnmatched(s);
            } else {
                // Skips the longest run with no '*' or newline in one step. When neither follows,
                // it skips to the end of the text, and inComment stays set.
                size_t end = text.find_first_of("*\n", pos);
                advance(s, (end == std::string::npos ? size : end) - pos);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            advance(s, 1);
            continue;
        }
        if (c == '#') {
            // A '#' line is dropped up to and including its newline, so directives never reach the
            // parser.
            size_t newline = text.find('\n', pos);
            if (newline == std::string::npos)
                echoUnmatched(s);
            else
                advance(s, newline + 1 - pos);
            continue;
        }
        if (c == '/' && next == '/') {
            size_t newline = text.find('\n', pos + 2);
            if (newline != std::string::npos) {
                advance(s, newline + 1 - pos);
                continue;
            }
            // Without a line end the slashes are operators.
        } else if (c == '/' && next == '*') {
            advance(s, 2);
            s->inComment = true;
            continue;
        }

        // Set before the token is scanned. Characters that are echoed do not return, so the next
        // token overwrites these fields.
        location->first_line = s->line;
        location->first_column = s->column;
        int token = 0;
        size_t length = 0;
        if (isIdentifierStart(c)) {
            length = 1;
            while (pos + length < size && (isIdentifierStart(text[pos + length]) || isDigit(text[pos + length])))
                ++length;
            std::string_view word(text.data() + pos, length);
            const auto& keywords = keywordTable();
            if (auto it = keywords.find(word); it != keywords.end()) {
                token = it->second;
                value->ival = token;
            } else {
                token = GLSL_IDENTIFIER;
                // Copied into the arena with a terminating zero, so the name outlives the
                // scanner's string and lasts as long as the tree.
                char* copy = static_cast<char*>(glslTreeArenaAlloc(s->context, length + 1, 1));
                std::memcpy(copy, word.data(), length);
                copy[length] = '\0';
                value->text = copy;
            }
        } else if (isDigit(c)) {
            length = 1;
            while (pos + length < size && isDigit(text[pos + length]))
                ++length;
            size_t integerLength = length;
            // A float needs digits on both sides of the '.'. "1.5" is a float, while "1." lexes as
            // 1 followed by a DOT token.
            if (pos + length + 1 < size && text[pos + length] == '.' && isDigit(text[pos + length + 1])) {
                // Takes the '.' and the first fraction digit that was already checked.
                length += 2;
                while (pos + length < size && isDigit(text[pos + length]))
                    ++length;
                token = GLSL_FLOATCONSTANT;
                float result = 0.0f;
                // If from_chars reports the value out of range, it leaves result unchanged, so the
                // token carries 0.0.
                std::from_chars(text.data() + pos, text.data() + pos + length, result);
                value->fval = result;
            } else {
                token = GLSL_INTCONSTANT;
                // Saturates: an out-of-range count is then refused by its reader.
                int64_t result = 0;
                // The int64 sum cannot overflow before the check. For example, "9999999999" passes
                // 2147483647 at its tenth digit and yields 2147483647.
                for (size_t i = 0; i < integerLength; ++i) {
                    result = result * 10 + (text[pos + i] - '0');
                    if (result > std::numeric_limits<int32_t>::max()) {
                        result = std::numeric_limits<int32_t>::max();
                        break;
                    }
                }
                value->ival = int32_t(result);
            }
        } else {
            // Entries are tried in table order, with longer ones first. So "<<=" matches as one
            // LEFT_ASSIGN, not as "<<" and then "=". Near the end of the text, compare clips the
            // substring, so a longer operator cannot match there.
            for (const Operator& op : kOperators) {
                size_t opLength = std::strlen(op.text);
                if (text.compare(pos, opLength, op.text) == 0) {
                    token = op.token;
                    length = opLength;
                    value->ival = token;
                    break;
                }
            }
            // A character that no operator matches is consumed and lexing goes on, so it never
            // produces a token.
            if (!token) {
                echoUnmatched(s);
                continue;
            }
        }
        advance(s, length);
        location->last_line = s->line;
        location->last_column = s->column;
        return token;
    }
    // Also reached inside a block comment that never closes; the comment is then simply the rest
    // of the text.
    return 0;
}

// ---- Tree search ----

ParseNode* glslFindNode(ParseNode* node, int kind)
{
    if (!node)
        return nullptr;
    // Preorder, left to right, starting with node itself. The first match returned is therefore
    // the earliest in source order.
    std::vector<ParseNode*> stack{node};
    while (!stack.empty()) {
        ParseNode* current = stack.back();
        stack.pop_back();
        if (current->kind == kind)
            return current;
        // Children are pushed in reverse, so the leftmost child is popped first.
        for (int32_t i = current->childCount; i-- > 0;)
            stack.push_back(current->children[i]);
    }
    return nullptr;
}

// node is at level 0, and children are examined only while their parent's level is below depth.
// Depth 0 checks node alone, and depth 1 adds its direct children.
ParseNode* glslFindIdentifier(ParseNode* node, int depth)
{
    if (!node)
        return nullptr;
    std::vector<std::pair<ParseNode*, int>> stack{{node, 0}};
    while (!stack.empty()) {
        auto [current, level] = stack.back();
        stack.pop_back();
        if (current->kind == GLSL_IDENTIFIER)
            return current;
        if (level < depth) {
            for (int32_t i = current->childCount; i-- > 0;)
                stack.push_back({current->children[i], level + 1});
        }
    }
    return nullptr;
}

void glslCollectNodes(ParseNode* node, int kind, ParseNode** list, int* count)
{
    // *count carries over between calls, so several calls can fill one list. The list needs room
    // for kGlslCollectMax entries, and a full list is never added to.
    if (!node || *count >= kGlslCollectMax)
        return;
    std::vector<ParseNode*> stack{node};
    while (!stack.empty()) {
        ParseNode* current = stack.back();
        stack.pop_back();
        if (current->kind == kind) {
            list[(*count)++] = current;
            if (*count >= kGlslCollectMax)
                return;
        }
        for (int32_t i = current->childCount; i-- > 0;)
            stack.push_back(current->children[i]);
    }
}

// ---- List flattening ----

namespace {

// The kinds the grammar builds as lists. Only a list that has a child of its own kind is
// flattened.
bool isListKind(int kind)
{
    switch (kind) {
    case GLSL_TYPE_NAME_LIST:
    case GLSL_TYPE_QUALIFIER_LIST:
    case GLSL_STATEMENT_LIST:
    case GLSL_TRANSLATION_UNIT:
    case GLSL_IDENTIFIER_LIST:
    case GLSL_INIT_DECLARATOR_LIST:
    case GLSL_INITIALIZER_LIST:
    case GLSL_PARAMETER_LIST:
    case GLSL_ARRAY_SPECIFIER:
    case GLSL_STRUCT_DECLARATOR_LIST:
    case GLSL_ARGUMENT_LIST:
    case GLSL_STRUCT_DECLARATION_LIST:
        return true;
    default:
        return false;
    }
}

// Looks at direct children only.
bool hasChildOfKind(const ParseNode* node, int kind)
{
    for (int32_t i = 0; i < node->childCount; ++i) {
        if (node->children[i]->kind == kind)
            return true;
    }
    return false;
}

// A list node of kind K whose items are reached by descending through K nodes.
ParseNode* flattenedCopy(GlslParseContext* context, ParseNode* node)
{
    int kind = node->kind;
    // Both walks stop at the same nodes, so gathered ends equal to count and the array is filled
    // exactly.
    int count = glslCountListItems(node, kind);
    auto* copy = new (glslTreeArenaAlloc(context, sizeof(ParseNode), 8)) ParseNode;
    copy->kind = int16_t(kind);
    copy->childCount = count;
    if (count > 0)
        copy->children = static_cast<ParseNode**>(glslTreeArenaAlloc(context, sizeof(ParseNode*) * count, 8));
    int gathered = 0;
    glslGatherListItems(node, copy->children, &gathered, kind);
    return copy;
}

}  // namespace

// Left-recursive lists nest as deep as they are long, so these walks use their
// own stacks rather than recursion.
int glslCountListItems(const ParseNode* node, int kind)
{
    // Only the number of items matters here, so children are pushed in any order. A node whose
    // kind differs from kind counts as one item, including the start node.
    int count = 0;
    std::vector<const ParseNode*> stack{node};
    while (!stack.empty()) {
        const ParseNode* current = stack.back();
        stack.pop_back();
        if (current->kind != kind) {
            ++count;
            continue;
        }
        for (int32_t i = 0; i < current->childCount; ++i)
            stack.push_back(current->children[i]);
    }
    return count;
}

void glslGatherListItems(ParseNode* node, ParseNode** into, int* count, int kind)
{
    std::vector<ParseNode*> stack{node};
    while (!stack.empty()) {
        ParseNode* current = stack.back();
        stack.pop_back();
        if (current->kind != kind) {
            into[(*count)++] = current;
            continue;
        }
        // Pushed in reverse, so the items come out in source order, as a, b, c in the example
        // above.
        for (int32_t i = current->childCount; i-- > 0;)
            stack.push_back(current->children[i]);
    }
}

// Each list child that nests in itself is replaced by its flattened copy. The walk then goes down
// into the replacement, so lists inside the items are flattened too. The starting node itself is
// never replaced.
void glslFlattenChildren(GlslParseContext* context, ParseNode* node)
{
    std::vector<ParseNode*> stack{node};
    while (!stack.empty()) {
        ParseNode* current = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < current->childCount; ++i) {
            // A reference into the parent's child array, so the replacement is stored in place.
            ParseNode*& child = current->children[i];
            if (isListKind(child->kind) && hasChildOfKind(child, child->kind))
                child = flattenedCopy(context, child);
            stack.push_back(child);
        }
    }
}

// Resets root and error so that a context can be reused. It answers context->error, not
// glslParse's return value.
uint8_t glslParseTree(GlslParseContext* context)
{
    context->error = 0;
    context->root = nullptr;
    glslParse(context);
    // Flattens whenever the parse left a root, even if error is set.
    if (context->root) {
        // The root needs its own check, because glslFlattenChildren only replaces children.
        if (isListKind(context->root->kind) && hasChildOfKind(context->root, context->root->kind))
            context->root = flattenedCopy(context, context->root);
        glslFlattenChildren(context, context->root);
    }
    return context->error;
}
