#pragma once
// Parse trees of GLSL text: a complete GLSL 4.x lexer and LALR(1) parser (the
// grammar lives in glsl_grammar.y) that build ParseNodes in an arena. The
// uniform-declaration reader searches these trees.
//
// Node kinds share one numbering: the token codes 258 to 468 (GLSL_CONST ...
// GLSL_PRECISION, from the generated glsl_grammar.hpp) and the construct kinds
// below, numbered after them.

#include "glsl_grammar.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

enum GlslConstruct : int {
    GLSL_UNARY_PLUS = 470,
    GLSL_UNARY_MINUS = 471,
    GLSL_PRE_INC = 472,
    GLSL_PRE_DEC = 473,
    GLSL_POST_DEC = 474,
    GLSL_POST_INC = 475,
    GLSL_ARRAY_INDEX = 476,
    GLSL_FUNCTION_CALL = 477,
    GLSL_TYPE_NAME_LIST = 478,
    GLSL_TYPE_SPECIFIER = 479,
    GLSL_CALLEE = 480,
    GLSL_TYPE_QUALIFIER_LIST = 481,
    GLSL_STRUCT_DECLARATION = 482,
    GLSL_STRUCT_DECLARATOR = 483,
    GLSL_STRUCT_SPECIFIER = 484,
    GLSL_FUNCTION_DEFINITION = 485,
    GLSL_DECLARATION = 486,
    GLSL_STATEMENT_LIST = 487,
    GLSL_TRANSLATION_UNIT = 488,
    GLSL_PRECISION_DECLARATION = 489,
    GLSL_BLOCK_DECLARATION = 490,
    GLSL_IDENTIFIER_LIST = 492,
    GLSL_INIT_DECLARATOR_LIST = 493,
    GLSL_FULLY_SPECIFIED_TYPE = 494,
    GLSL_SINGLE_DECLARATION = 495,
    GLSL_SINGLE_DECLARATION_INIT = 496,
    GLSL_INITIALIZER_LIST = 497,
    GLSL_EXPRESSION_STATEMENT = 498,
    GLSL_IF_STATEMENT = 499,
    GLSL_IF_ELSE_STATEMENT = 500,
    GLSL_SWITCH_STATEMENT = 501,
    GLSL_FOR_REST = 502,
    GLSL_WHILE_STATEMENT = 503,
    GLSL_DO_STATEMENT = 504,
    GLSL_FOR_STATEMENT = 505,
    GLSL_CASE_LABEL = 506,
    GLSL_CONDITION_OPT = 507,
    GLSL_CONDITION_DECLARATION = 508,
    GLSL_CONDITION_EXPRESSION = 509,
    GLSL_FUNCTION_HEADER = 510,
    GLSL_FUNCTION_DECLARATOR = 511,
    GLSL_PARAMETER_LIST = 512,
    GLSL_PARAMETER_DECLARATION = 513,
    GLSL_PARAMETER_DECLARATOR = 514,
    GLSL_QUALIFIER_DECLARATION = 515,
    GLSL_ARRAY_DIMENSION = 516,
    GLSL_ARRAY_SPECIFIER = 517,
    GLSL_STRUCT_DECLARATOR_LIST = 518,
    GLSL_ARGUMENT_LIST = 519,
    GLSL_STRUCT_DECLARATION_LIST = 520,
    GLSL_LAYOUT_QUALIFIER_ID = 521,
    GLSL_LAYOUT_QUALIFIER_ID_LIST = 522,
    GLSL_SUBROUTINE_QUALIFIER = 523,
    GLSL_PARENTHESIZED = 524,
    GLSL_INIT_DECLARATOR = 525,
    GLSL_INITIALIZER = 526,
    GLSL_CONDITIONAL = 527,
    GLSL_MEMBER_NAME = 528,
};

struct ParseNode {
    int16_t kind = 0;
    // Wider than the node kind: a flattened list of a long text can exceed 32767 items.
    int32_t childCount = 0;
    union {
        const char* text;  // IDENTIFIER / MEMBER_NAME; null for a placeholder name
        int32_t intValue;
        uint32_t uintValue;
        float floatValue;
        double doubleValue;
    } value{};
    ParseNode** children = nullptr;
};

// Bump allocator: 1 MiB blocks chained through their last 8 bytes, all freed together.
struct GlslArena {
    char* first = nullptr;
    char* current = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};

struct GlslScanner {
    std::string text;  // the input followed by its terminating zero
    size_t position = 0;
    int line = 1;
    int column = 1;
    bool inComment = false;
    struct GlslParseContext* context = nullptr;
};

using GlslErrorCallback = void (*)(const char* message, int firstLine, int firstColumn, int lastLine,
                                   int lastColumn, void* user);

struct GlslParseContext {
    ParseNode* root = nullptr;
    GlslErrorCallback onError = nullptr;
    void* user = nullptr;
    GlslScanner* scanner = nullptr;
    GlslArena arena;
    uint8_t error = 0;
};

constexpr size_t kGlslArenaBlockSize = 1048576;

void* glslTreeArenaAlloc(GlslParseContext* context, size_t size, size_t alignment);
void glslTreeArenaFree(GlslParseContext* context);

// Children up to the first null one.
ParseNode* glslNodeCreate(GlslParseContext* context, int kind, std::initializer_list<ParseNode*> children = {});
ParseNode* glslLeafText(GlslParseContext* context, int kind, const char* text);

int glslLex(GLSLYYSTYPE* value, GLSLYYLTYPE* location, GlslScanner* scanner);
// 0 accepted, 1 syntax error, 2 parser stack exhausted.
int glslParse(GlslParseContext* context);
// Parses, flattens the list nodes and answers the error flag.
uint8_t glslParseTree(GlslParseContext* context);

ParseNode* glslFindNode(ParseNode* node, int kind);
ParseNode* glslFindIdentifier(ParseNode* node, int depth);
constexpr int kGlslCollectMax = 32;
void glslCollectNodes(ParseNode* node, int kind, ParseNode** list, int* count);

int glslCountListItems(const ParseNode* node, int kind);
void glslGatherListItems(ParseNode* node, ParseNode** into, int* count, int kind);
void glslFlattenChildren(GlslParseContext* context, ParseNode* node);
