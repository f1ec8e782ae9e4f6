/* GLSL 4.x grammar for the parse trees of glsl_parse.h. Token codes follow
   the declaration order below (258 = CONST ... 468 = PRECISION); keep it.
   Tokens without a value of their own carry their token code in ival. */

%code requires {
#include <cstdint>
struct ParseNode;
struct GlslParseContext;
}

%code {
#include "engine/glsl_parse.h"

int glslyylex(GLSLYYSTYPE* value, GLSLYYLTYPE* location, GlslParseContext* ctx);
void glslyyerror(GLSLYYLTYPE* location, GlslParseContext* ctx, const char* message);

#define N(...) glslNodeCreate(ctx, __VA_ARGS__)
#define LEAF(kind) glslNodeCreate(ctx, kind)
#define PLACEHOLDER() glslLeafText(ctx, GLSL_IDENTIFIER, nullptr)
}

%define api.pure full
%define api.prefix {glslyy}
%define api.token.prefix {GLSL_}
%locations
%parse-param {GlslParseContext* ctx}
%lex-param {GlslParseContext* ctx}

/* Known conflicts (the build silences bison's conflict report): identifiers
   come without a symbol table, so a name before "(", "[", "," or ";" may be a
   type or a variable; the earlier rule (variable_identifier, qualified_name)
   wins. The one shift/reduce conflict binds "else" to the nearest "if". */

%union {
    ParseNode* node;
    const char* text;
    int32_t ival;
    uint32_t uval;
    float fval;
    double dval;
}

%token <ival> CONST BOOL FLOAT DOUBLE INT UINT BREAK CONTINUE DO ELSE FOR IF DISCARD RETURN RETURN_VALUE SWITCH CASE DEFAULT SUBROUTINE
%token <ival> BVEC2 BVEC3 BVEC4 IVEC2 IVEC3 IVEC4 UVEC2 UVEC3 UVEC4 VEC2 VEC3 VEC4 MAT2 MAT3 MAT4
%token <ival> CENTROID IN OUT INOUT UNIFORM PATCH SAMPLE BUFFER SHARED COHERENT VOLATILE RESTRICT READONLY WRITEONLY
%token <ival> DVEC2 DVEC3 DVEC4 DMAT2 DMAT3 DMAT4 NOPERSPECTIVE FLAT SMOOTH LAYOUT
%token <ival> MAT2X2 MAT2X3 MAT2X4 MAT3X2 MAT3X3 MAT3X4 MAT4X2 MAT4X3 MAT4X4
%token <ival> DMAT2X2 DMAT2X3 DMAT2X4 DMAT3X2 DMAT3X3 DMAT3X4 DMAT4X2 DMAT4X3 DMAT4X4 ATOMIC_UINT
%token <ival> SAMPLER1D SAMPLER2D SAMPLER3D SAMPLERCUBE SAMPLER1DSHADOW SAMPLER2DSHADOW SAMPLERCUBESHADOW
%token <ival> SAMPLER1DARRAY SAMPLER2DARRAY SAMPLER1DARRAYSHADOW SAMPLER2DARRAYSHADOW
%token <ival> ISAMPLER1D ISAMPLER2D ISAMPLER3D ISAMPLERCUBE ISAMPLER1DARRAY ISAMPLER2DARRAY
%token <ival> USAMPLER1D USAMPLER2D USAMPLER3D USAMPLERCUBE USAMPLER1DARRAY USAMPLER2DARRAY
%token <ival> SAMPLER2DRECT SAMPLER2DRECTSHADOW ISAMPLER2DRECT USAMPLER2DRECT SAMPLERBUFFER ISAMPLERBUFFER USAMPLERBUFFER
%token <ival> SAMPLERCUBEARRAY SAMPLERCUBEARRAYSHADOW ISAMPLERCUBEARRAY USAMPLERCUBEARRAY
%token <ival> SAMPLER2DMS ISAMPLER2DMS USAMPLER2DMS SAMPLER2DMSARRAY ISAMPLER2DMSARRAY USAMPLER2DMSARRAY
%token <ival> IMAGE1D IIMAGE1D UIMAGE1D IMAGE2D IIMAGE2D UIMAGE2D IMAGE3D IIMAGE3D UIMAGE3D
%token <ival> IMAGE2DRECT IIMAGE2DRECT UIMAGE2DRECT IMAGECUBE IIMAGECUBE UIMAGECUBE IMAGEBUFFER IIMAGEBUFFER UIMAGEBUFFER
%token <ival> IMAGE1DARRAY IIMAGE1DARRAY UIMAGE1DARRAY IMAGE2DARRAY IIMAGE2DARRAY UIMAGE2DARRAY
%token <ival> IMAGECUBEARRAY IIMAGECUBEARRAY UIMAGECUBEARRAY IMAGE2DMS IIMAGE2DMS UIMAGE2DMS
%token <ival> IMAGE2DMSARRAY IIMAGE2DMSARRAY UIMAGE2DMSARRAY
%token <ival> STRUCT VOID WHILE
%token <text> IDENTIFIER
%token <fval> FLOATCONSTANT
%token <dval> DOUBLECONSTANT
%token <ival> INTCONSTANT
%token <uval> UINTCONSTANT
%token <ival> TRUE FALSE
%token <ival> LEFT_OP RIGHT_OP INC_OP DEC_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP XOR_OP
%token <ival> MUL_ASSIGN DIV_ASSIGN ADD_ASSIGN MOD_ASSIGN LEFT_ASSIGN RIGHT_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN SUB_ASSIGN
%token <ival> LEFT_PAREN RIGHT_PAREN LEFT_BRACKET RIGHT_BRACKET LEFT_BRACE RIGHT_BRACE DOT COMMA COLON EQUAL SEMICOLON
%token <ival> BANG DASH TILDE PLUS STAR SLASH PERCENT LEFT_ANGLE RIGHT_ANGLE VERTICAL_BAR CARET AMPERSAND QUESTION
%token <ival> INVARIANT PRECISE HIGH_PRECISION MEDIUM_PRECISION LOW_PRECISION PRECISION

%type <node> translation_unit external_declaration function_definition
%type <node> compound_statement_no_new_scope compound_statement statement statement_list simple_statement
%type <node> declaration identifier_list init_declarator_list single_declaration initializer initializer_list
%type <node> expression_statement selection_statement switch_statement switch_statement_list case_label
%type <node> iteration_statement statement_no_new_scope for_init_statement conditionopt condition for_rest_statement
%type <node> jump_statement function_prototype function_declarator parameter_list parameter_declaration
%type <node> parameter_declarator parameter_type_specifier function_header fully_specified_type type_specifier
%type <node> array_specifier array_dimension type_specifier_nonarray struct_specifier struct_declaration_list
%type <node> struct_declaration struct_declarator_list struct_declarator type_qualifier single_type_qualifier
%type <node> layout_qualifier layout_qualifier_id_list layout_qualifier_id precision_qualifier
%type <node> interpolation_qualifier invariant_qualifier precise_qualifier storage_qualifier type_name_list
%type <node> expression assignment_expression constant_expression conditional_expression
%type <node> logical_or_expression logical_xor_expression logical_and_expression inclusive_or_expression
%type <node> exclusive_or_expression and_expression equality_expression relational_expression
%type <node> shift_expression additive_expression multiplicative_expression unary_expression
%type <node> postfix_expression function_call argument_list function_identifier primary_expression
%type <node> block_name declarator_name struct_name qualified_name parameter_name function_name
%type <node> variable_identifier layout_name type_name member_name
%type <ival> type_keyword assignment_operator unary_operator storage_keyword

%start root

%%

root
    : %empty { ctx->root = N(GLSL_TRANSLATION_UNIT); }
    | translation_unit { ctx->root = $1; }
    ;

translation_unit
    : external_declaration { $$ = N(GLSL_TRANSLATION_UNIT, {$1}); }
    | translation_unit external_declaration { $$ = N(GLSL_TRANSLATION_UNIT, {$1, $2}); }
    ;

block_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
declarator_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
struct_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
qualified_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
parameter_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
function_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
variable_identifier: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
layout_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
type_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_IDENTIFIER, $1); };
member_name: IDENTIFIER { $$ = glslLeafText(ctx, GLSL_MEMBER_NAME, $1); };

external_declaration
    : function_definition
    | declaration
    ;

function_definition
    : function_prototype compound_statement_no_new_scope { $$ = N(GLSL_FUNCTION_DEFINITION, {$1, $2}); }
    | function_prototype { $$ = N(GLSL_FUNCTION_DEFINITION, {$1, N(GLSL_STATEMENT_LIST)}); }
    ;

compound_statement_no_new_scope
    : LEFT_BRACE RIGHT_BRACE { $$ = N(GLSL_STATEMENT_LIST); }
    | LEFT_BRACE statement_list RIGHT_BRACE { $$ = $2; }
    ;

compound_statement
    : LEFT_BRACE RIGHT_BRACE { $$ = N(GLSL_STATEMENT_LIST); }
    | LEFT_BRACE statement_list RIGHT_BRACE { $$ = $2; }
    ;

statement
    : compound_statement
    | simple_statement
    ;

statement_list
    : statement { $$ = N(GLSL_STATEMENT_LIST, {$1}); }
    | statement_list statement { $$ = N(GLSL_STATEMENT_LIST, {$1, $2}); }
    ;

simple_statement
    : declaration
    | expression_statement
    | selection_statement
    | switch_statement
    | case_label
    | iteration_statement
    | jump_statement
    ;

declaration
    : function_prototype SEMICOLON { $$ = N(GLSL_DECLARATION, {$1}); }
    | init_declarator_list SEMICOLON { $$ = N(GLSL_DECLARATION, {$1}); }
    | PRECISION precision_qualifier type_specifier SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_PRECISION_DECLARATION, {$2, $3})}); }
    | type_qualifier block_name LEFT_BRACE struct_declaration_list RIGHT_BRACE SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_BLOCK_DECLARATION, {$1, $2, $4, PLACEHOLDER(), N(GLSL_ARRAY_SPECIFIER)})}); }
    | type_qualifier block_name LEFT_BRACE struct_declaration_list RIGHT_BRACE declarator_name SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_BLOCK_DECLARATION, {$1, $2, $4, $6, N(GLSL_ARRAY_SPECIFIER)})}); }
    | type_qualifier block_name LEFT_BRACE struct_declaration_list RIGHT_BRACE declarator_name array_specifier SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_BLOCK_DECLARATION, {$1, $2, $4, $6, $7})}); }
    | type_qualifier SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_QUALIFIER_DECLARATION, {$1, PLACEHOLDER()})}); }
    | type_qualifier qualified_name SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_QUALIFIER_DECLARATION, {$1, $2, N(GLSL_IDENTIFIER_LIST)})}); }
    | type_qualifier qualified_name identifier_list SEMICOLON
        { $$ = N(GLSL_DECLARATION, {N(GLSL_QUALIFIER_DECLARATION, {$1, $2, $3})}); }
    ;

identifier_list
    : COMMA declarator_name { $$ = N(GLSL_IDENTIFIER_LIST, {$2}); }
    | identifier_list COMMA declarator_name { $$ = N(GLSL_IDENTIFIER_LIST, {$1, $3}); }
    ;

init_declarator_list
    : single_declaration { $$ = N(GLSL_INIT_DECLARATOR_LIST, {$1}); }
    | init_declarator_list COMMA declarator_name
        { $$ = N(GLSL_INIT_DECLARATOR_LIST, {$1, N(GLSL_INIT_DECLARATOR, {$3, N(GLSL_ARRAY_SPECIFIER)})}); }
    | init_declarator_list COMMA declarator_name array_specifier
        { $$ = N(GLSL_INIT_DECLARATOR_LIST, {$1, N(GLSL_INIT_DECLARATOR, {$3, $4})}); }
    | init_declarator_list COMMA declarator_name array_specifier EQUAL initializer
        { $$ = N(GLSL_INIT_DECLARATOR_LIST, {$1, N(GLSL_INIT_DECLARATOR, {$3, $4, $6})}); }
    | init_declarator_list COMMA declarator_name EQUAL initializer
        { $$ = N(GLSL_INIT_DECLARATOR_LIST, {$1, N(GLSL_INIT_DECLARATOR, {$3, N(GLSL_ARRAY_SPECIFIER), $5})}); }
    ;

single_declaration
    : fully_specified_type { $$ = N(GLSL_SINGLE_DECLARATION, {$1, PLACEHOLDER(), N(GLSL_ARRAY_SPECIFIER)}); }
    | fully_specified_type declarator_name { $$ = N(GLSL_SINGLE_DECLARATION, {$1, $2, N(GLSL_ARRAY_SPECIFIER)}); }
    | fully_specified_type declarator_name array_specifier { $$ = N(GLSL_SINGLE_DECLARATION, {$1, $2, $3}); }
    | fully_specified_type declarator_name array_specifier EQUAL initializer
        { $$ = N(GLSL_SINGLE_DECLARATION_INIT, {$1, $2, $3, $5}); }
    | fully_specified_type declarator_name EQUAL initializer
        { $$ = N(GLSL_SINGLE_DECLARATION_INIT, {$1, $2, N(GLSL_ARRAY_SPECIFIER), $4}); }
    ;

initializer
    : assignment_expression { $$ = N(GLSL_INITIALIZER, {$1}); }
    | LEFT_BRACE initializer_list RIGHT_BRACE { $$ = N(GLSL_INITIALIZER, {$2}); }
    | LEFT_BRACE initializer_list COMMA RIGHT_BRACE { $$ = N(GLSL_INITIALIZER, {$2}); }
    ;

initializer_list
    : initializer { $$ = N(GLSL_INITIALIZER_LIST, {$1}); }
    | initializer_list COMMA initializer { $$ = N(GLSL_INITIALIZER_LIST, {$1, $3}); }
    ;

expression_statement
    : SEMICOLON { $$ = N(GLSL_EXPRESSION_STATEMENT); }
    | expression SEMICOLON { $$ = N(GLSL_EXPRESSION_STATEMENT, {$1}); }
    ;

selection_statement
    : IF LEFT_PAREN expression RIGHT_PAREN statement { $$ = N(GLSL_IF_STATEMENT, {$3, $5}); }
    | IF LEFT_PAREN expression RIGHT_PAREN statement ELSE statement { $$ = N(GLSL_IF_ELSE_STATEMENT, {$3, $5, $7}); }
    ;

switch_statement
    : SWITCH LEFT_PAREN expression RIGHT_PAREN LEFT_BRACE switch_statement_list RIGHT_BRACE
        { $$ = N(GLSL_SWITCH_STATEMENT, {$3, $6}); }
    ;

switch_statement_list
    : %empty { $$ = N(GLSL_STATEMENT_LIST); }
    | statement_list
    ;

case_label
    : CASE expression COLON { $$ = N(GLSL_CASE_LABEL, {$2}); }
    | DEFAULT COLON { $$ = N(GLSL_CASE_LABEL); }
    ;

iteration_statement
    : WHILE LEFT_PAREN condition RIGHT_PAREN statement_no_new_scope { $$ = N(GLSL_WHILE_STATEMENT, {$3, $5}); }
    | DO statement WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON { $$ = N(GLSL_DO_STATEMENT, {$2, $5}); }
    | FOR LEFT_PAREN for_init_statement for_rest_statement RIGHT_PAREN statement_no_new_scope
        { $$ = N(GLSL_FOR_STATEMENT, {$3, $4, $6}); }
    ;

statement_no_new_scope
    : compound_statement_no_new_scope
    | simple_statement
    ;

for_init_statement
    : expression_statement
    | declaration
    ;

conditionopt
    : condition { $$ = N(GLSL_CONDITION_OPT, {$1}); }
    | %empty { $$ = N(GLSL_CONDITION_OPT); }
    ;

condition
    : expression { $$ = N(GLSL_CONDITION_EXPRESSION, {$1}); }
    | fully_specified_type variable_identifier EQUAL initializer { $$ = N(GLSL_CONDITION_DECLARATION, {$1, $2, $4}); }
    ;

for_rest_statement
    : conditionopt SEMICOLON { $$ = N(GLSL_FOR_REST, {$1}); }
    | conditionopt SEMICOLON expression { $$ = N(GLSL_FOR_REST, {$1, $3}); }
    ;

jump_statement
    : CONTINUE SEMICOLON { $$ = LEAF(GLSL_CONTINUE); }
    | BREAK SEMICOLON { $$ = LEAF(GLSL_BREAK); }
    | RETURN SEMICOLON { $$ = LEAF(GLSL_RETURN); }
    | RETURN expression SEMICOLON { $$ = N(GLSL_RETURN_VALUE, {$2}); }
    | DISCARD SEMICOLON { $$ = LEAF(GLSL_DISCARD); }
    ;

function_prototype
    : function_declarator RIGHT_PAREN
    ;

function_declarator
    : function_header { $$ = N(GLSL_FUNCTION_DECLARATOR, {$1, N(GLSL_PARAMETER_LIST)}); }
    | function_header parameter_list { $$ = N(GLSL_FUNCTION_DECLARATOR, {$1, $2}); }
    ;

parameter_list
    : parameter_declaration { $$ = N(GLSL_PARAMETER_LIST, {$1}); }
    | parameter_list COMMA parameter_declaration { $$ = N(GLSL_PARAMETER_LIST, {$1, $3}); }
    ;

parameter_declaration
    : type_qualifier parameter_declarator { $$ = N(GLSL_PARAMETER_DECLARATION, {$1, $2}); }
    | parameter_declarator { $$ = N(GLSL_PARAMETER_DECLARATION, {N(GLSL_TYPE_QUALIFIER_LIST), $1}); }
    | type_qualifier parameter_type_specifier { $$ = N(GLSL_PARAMETER_DECLARATION, {$1, $2}); }
    | parameter_type_specifier { $$ = N(GLSL_PARAMETER_DECLARATION, {N(GLSL_TYPE_QUALIFIER_LIST), $1}); }
    ;

parameter_declarator
    : type_specifier parameter_name { $$ = N(GLSL_PARAMETER_DECLARATOR, {$1, $2}); }
    | type_specifier parameter_name array_specifier { $$ = N(GLSL_PARAMETER_DECLARATOR, {$1, $2, $3}); }
    ;

parameter_type_specifier
    : type_specifier { $$ = N(GLSL_PARAMETER_DECLARATOR, {$1}); }
    ;

function_header
    : fully_specified_type function_name LEFT_PAREN { $$ = N(GLSL_FUNCTION_HEADER, {$1, $2}); }
    ;

fully_specified_type
    : type_specifier { $$ = N(GLSL_FULLY_SPECIFIED_TYPE, {N(GLSL_TYPE_QUALIFIER_LIST), $1}); }
    | type_qualifier type_specifier { $$ = N(GLSL_FULLY_SPECIFIED_TYPE, {$1, $2}); }
    ;

type_specifier
    : type_specifier_nonarray { $$ = N(GLSL_TYPE_SPECIFIER, {$1, N(GLSL_ARRAY_SPECIFIER)}); }
    | type_specifier_nonarray array_specifier { $$ = N(GLSL_TYPE_SPECIFIER, {$1, $2}); }
    ;

array_specifier
    : array_dimension { $$ = N(GLSL_ARRAY_SPECIFIER, {$1}); }
    | array_specifier array_dimension { $$ = N(GLSL_ARRAY_SPECIFIER, {$1, $2}); }
    ;

array_dimension
    : LEFT_BRACKET RIGHT_BRACKET { $$ = N(GLSL_ARRAY_DIMENSION); }
    | LEFT_BRACKET constant_expression RIGHT_BRACKET { $$ = N(GLSL_ARRAY_DIMENSION, {$2}); }
    ;

type_specifier_nonarray
    : type_keyword { $$ = LEAF($1); }
    | ATOMIC_UINT { $$ = LEAF(GLSL_UINT); }
    | struct_specifier
    | type_name
    ;

type_keyword
    : VOID | FLOAT | DOUBLE | INT | UINT | BOOL | BVEC2 | BVEC3
    | BVEC4 | IVEC2 | IVEC3 | IVEC4 | UVEC2 | UVEC3 | UVEC4 | VEC2
    | VEC3 | VEC4 | MAT2 | MAT3 | MAT4 | DVEC2 | DVEC3 | DVEC4
    | DMAT2 | DMAT3 | DMAT4 | MAT2X2 | MAT2X3 | MAT2X4 | MAT3X2 | MAT3X3
    | MAT3X4 | MAT4X2 | MAT4X3 | MAT4X4 | DMAT2X2 | DMAT2X3 | DMAT2X4 | DMAT3X2
    | DMAT3X3 | DMAT3X4 | DMAT4X2 | DMAT4X3 | DMAT4X4 | SAMPLER1D | SAMPLER2D | SAMPLER3D
    | SAMPLERCUBE | SAMPLER1DSHADOW | SAMPLER2DSHADOW | SAMPLERCUBESHADOW | SAMPLER1DARRAY | SAMPLER2DARRAY | SAMPLER1DARRAYSHADOW | SAMPLER2DARRAYSHADOW
    | ISAMPLER1D | ISAMPLER2D | ISAMPLER3D | ISAMPLERCUBE | ISAMPLER1DARRAY | ISAMPLER2DARRAY | USAMPLER1D | USAMPLER2D
    | USAMPLER3D | USAMPLERCUBE | USAMPLER1DARRAY | USAMPLER2DARRAY | SAMPLER2DRECT | SAMPLER2DRECTSHADOW | ISAMPLER2DRECT | USAMPLER2DRECT
    | SAMPLERBUFFER | ISAMPLERBUFFER | USAMPLERBUFFER | SAMPLERCUBEARRAY | SAMPLERCUBEARRAYSHADOW | ISAMPLERCUBEARRAY | USAMPLERCUBEARRAY | SAMPLER2DMS
    | ISAMPLER2DMS | USAMPLER2DMS | SAMPLER2DMSARRAY | ISAMPLER2DMSARRAY | USAMPLER2DMSARRAY | IMAGE1D | IIMAGE1D | UIMAGE1D
    | IMAGE2D | IIMAGE2D | UIMAGE2D | IMAGE3D | IIMAGE3D | UIMAGE3D | IMAGE2DRECT | IIMAGE2DRECT
    | UIMAGE2DRECT | IMAGECUBE | IIMAGECUBE | UIMAGECUBE | IMAGEBUFFER | IIMAGEBUFFER | UIMAGEBUFFER | IMAGE1DARRAY
    | IIMAGE1DARRAY | UIMAGE1DARRAY | IMAGE2DARRAY | IIMAGE2DARRAY | UIMAGE2DARRAY | IMAGECUBEARRAY | IIMAGECUBEARRAY | UIMAGECUBEARRAY
    | IMAGE2DMS | IIMAGE2DMS | UIMAGE2DMS | IMAGE2DMSARRAY | IIMAGE2DMSARRAY | UIMAGE2DMSARRAY
    ;

struct_specifier
    : STRUCT struct_name LEFT_BRACE struct_declaration_list RIGHT_BRACE { $$ = N(GLSL_STRUCT_SPECIFIER, {$2, $4}); }
    | STRUCT LEFT_BRACE struct_declaration_list RIGHT_BRACE { $$ = N(GLSL_STRUCT_SPECIFIER, {PLACEHOLDER(), $3}); }
    ;

struct_declaration_list
    : struct_declaration { $$ = N(GLSL_STRUCT_DECLARATION_LIST, {$1}); }
    | struct_declaration_list struct_declaration { $$ = N(GLSL_STRUCT_DECLARATION_LIST, {$1, $2}); }
    ;

struct_declaration
    : type_specifier struct_declarator_list SEMICOLON
        { $$ = N(GLSL_STRUCT_DECLARATION, {N(GLSL_TYPE_QUALIFIER_LIST), $1, $2}); }
    | type_qualifier type_specifier struct_declarator_list SEMICOLON
        { $$ = N(GLSL_STRUCT_DECLARATION, {$1, $2, $3}); }
    ;

struct_declarator_list
    : struct_declarator { $$ = N(GLSL_STRUCT_DECLARATOR_LIST, {$1}); }
    | struct_declarator_list COMMA struct_declarator { $$ = N(GLSL_STRUCT_DECLARATOR_LIST, {$1, $3}); }
    ;

struct_declarator
    : member_name { $$ = N(GLSL_STRUCT_DECLARATOR, {$1}); }
    | member_name array_specifier { $$ = N(GLSL_STRUCT_DECLARATOR, {$1, $2}); }
    ;

type_qualifier
    : single_type_qualifier { $$ = N(GLSL_TYPE_QUALIFIER_LIST, {$1}); }
    | type_qualifier single_type_qualifier { $$ = N(GLSL_TYPE_QUALIFIER_LIST, {$1, $2}); }
    ;

single_type_qualifier
    : storage_qualifier
    | layout_qualifier
    | precision_qualifier
    | interpolation_qualifier
    | invariant_qualifier
    | precise_qualifier
    ;

layout_qualifier
    : LAYOUT LEFT_PAREN layout_qualifier_id_list RIGHT_PAREN { $$ = $3; }
    ;

layout_qualifier_id_list
    : layout_qualifier_id
    | layout_qualifier_id_list COMMA layout_qualifier_id { $$ = N(GLSL_LAYOUT_QUALIFIER_ID_LIST, {$1, $3}); }
    ;

layout_qualifier_id
    : layout_name { $$ = N(GLSL_LAYOUT_QUALIFIER_ID, {$1}); }
    | layout_name EQUAL constant_expression { $$ = N(GLSL_LAYOUT_QUALIFIER_ID, {$1, $3}); }
    | SHARED { $$ = LEAF(GLSL_SHARED); }
    ;

precision_qualifier
    : HIGH_PRECISION { $$ = LEAF(GLSL_HIGH_PRECISION); }
    | MEDIUM_PRECISION { $$ = LEAF(GLSL_MEDIUM_PRECISION); }
    | LOW_PRECISION { $$ = LEAF(GLSL_LOW_PRECISION); }
    ;

interpolation_qualifier
    : SMOOTH { $$ = LEAF(GLSL_SMOOTH); }
    | FLAT { $$ = LEAF(GLSL_FLAT); }
    | NOPERSPECTIVE { $$ = LEAF(GLSL_NOPERSPECTIVE); }
    ;

invariant_qualifier
    : INVARIANT { $$ = LEAF(GLSL_INVARIANT); }
    ;

precise_qualifier
    : PRECISE { $$ = LEAF(GLSL_PRECISE); }
    ;

storage_qualifier
    : storage_keyword { $$ = LEAF($1); }
    | SUBROUTINE LEFT_PAREN type_name_list RIGHT_PAREN
        { $$ = N(GLSL_SUBROUTINE_QUALIFIER, {N(GLSL_TYPE_NAME_LIST, {$3})}); }
    ;

storage_keyword
    : CONST | INOUT | IN | OUT | CENTROID | PATCH | SAMPLE | UNIFORM | BUFFER | SHARED
    | COHERENT | VOLATILE | RESTRICT | READONLY | WRITEONLY | SUBROUTINE
    ;

type_name_list
    : qualified_name
    | type_name_list COMMA qualified_name { $$ = N(GLSL_TYPE_NAME_LIST, {$1, $3}); }
    ;

expression
    : assignment_expression
    | expression COMMA assignment_expression { $$ = N(GLSL_COMMA, {$1, $3}); }
    ;

assignment_expression
    : conditional_expression
    | unary_expression assignment_operator assignment_expression { $$ = N($2, {$1, $3}); }
    ;

assignment_operator
    : EQUAL | MUL_ASSIGN | DIV_ASSIGN | MOD_ASSIGN | ADD_ASSIGN | SUB_ASSIGN
    | LEFT_ASSIGN | RIGHT_ASSIGN | AND_ASSIGN | XOR_ASSIGN | OR_ASSIGN
    ;

constant_expression
    : conditional_expression
    ;

conditional_expression
    : logical_or_expression
    | logical_or_expression QUESTION expression COLON assignment_expression
        { $$ = N(GLSL_CONDITIONAL, {$1, $3, $5}); }
    ;

logical_or_expression
    : logical_xor_expression
    | logical_or_expression OR_OP logical_xor_expression { $$ = N(GLSL_OR_OP, {$1, $3}); }
    ;

logical_xor_expression
    : logical_and_expression
    | logical_xor_expression XOR_OP logical_and_expression { $$ = N(GLSL_XOR_OP, {$1, $3}); }
    ;

logical_and_expression
    : inclusive_or_expression
    | logical_and_expression AND_OP inclusive_or_expression { $$ = N(GLSL_AND_OP, {$1, $3}); }
    ;

inclusive_or_expression
    : exclusive_or_expression
    | inclusive_or_expression VERTICAL_BAR exclusive_or_expression { $$ = N(GLSL_VERTICAL_BAR, {$1, $3}); }
    ;

exclusive_or_expression
    : and_expression
    | exclusive_or_expression CARET and_expression { $$ = N(GLSL_CARET, {$1, $3}); }
    ;

and_expression
    : equality_expression
    | and_expression AMPERSAND equality_expression { $$ = N(GLSL_AMPERSAND, {$1, $3}); }
    ;

equality_expression
    : relational_expression
    | equality_expression EQ_OP relational_expression { $$ = N(GLSL_EQ_OP, {$1, $3}); }
    | equality_expression NE_OP relational_expression { $$ = N(GLSL_NE_OP, {$1, $3}); }
    ;

relational_expression
    : shift_expression
    | relational_expression LEFT_ANGLE shift_expression { $$ = N(GLSL_LEFT_ANGLE, {$1, $3}); }
    | relational_expression RIGHT_ANGLE shift_expression { $$ = N(GLSL_RIGHT_ANGLE, {$1, $3}); }
    | relational_expression LE_OP shift_expression { $$ = N(GLSL_LE_OP, {$1, $3}); }
    | relational_expression GE_OP shift_expression { $$ = N(GLSL_GE_OP, {$1, $3}); }
    ;

shift_expression
    : additive_expression
    | shift_expression LEFT_OP additive_expression { $$ = N(GLSL_LEFT_OP, {$1, $3}); }
    | shift_expression RIGHT_OP additive_expression { $$ = N(GLSL_RIGHT_OP, {$1, $3}); }
    ;

additive_expression
    : multiplicative_expression
    | additive_expression PLUS multiplicative_expression { $$ = N(GLSL_PLUS, {$1, $3}); }
    | additive_expression DASH multiplicative_expression { $$ = N(GLSL_DASH, {$1, $3}); }
    ;

multiplicative_expression
    : unary_expression
    | multiplicative_expression STAR unary_expression { $$ = N(GLSL_STAR, {$1, $3}); }
    | multiplicative_expression SLASH unary_expression { $$ = N(GLSL_SLASH, {$1, $3}); }
    | multiplicative_expression PERCENT unary_expression { $$ = N(GLSL_PERCENT, {$1, $3}); }
    ;

unary_expression
    : postfix_expression
    | INC_OP unary_expression { $$ = N(GLSL_PRE_INC, {$2}); }
    | DEC_OP unary_expression { $$ = N(GLSL_PRE_DEC, {$2}); }
    | unary_operator unary_expression { $$ = N($1, {$2}); }
    ;

unary_operator
    : PLUS { $$ = GLSL_UNARY_PLUS; }
    | DASH { $$ = GLSL_UNARY_MINUS; }
    | BANG { $$ = GLSL_BANG; }
    | TILDE { $$ = GLSL_TILDE; }
    ;

postfix_expression
    : primary_expression
    | postfix_expression LEFT_BRACKET expression RIGHT_BRACKET { $$ = N(GLSL_ARRAY_INDEX, {$1, $3}); }
    | function_call
    | postfix_expression DOT member_name { $$ = N(GLSL_DOT, {$1, $3}); }
    | postfix_expression INC_OP { $$ = N(GLSL_POST_INC, {$1}); }
    | postfix_expression DEC_OP { $$ = N(GLSL_POST_DEC, {$1}); }
    ;

function_call
    : function_identifier LEFT_PAREN argument_list RIGHT_PAREN { $$ = N(GLSL_FUNCTION_CALL, {$1, $3}); }
    | function_identifier LEFT_PAREN RIGHT_PAREN { $$ = N(GLSL_FUNCTION_CALL, {$1, N(GLSL_ARGUMENT_LIST)}); }
    | function_identifier LEFT_PAREN VOID RIGHT_PAREN { $$ = N(GLSL_FUNCTION_CALL, {$1, N(GLSL_ARGUMENT_LIST)}); }
    ;

argument_list
    : assignment_expression { $$ = N(GLSL_ARGUMENT_LIST, {$1}); }
    | argument_list COMMA assignment_expression { $$ = N(GLSL_ARGUMENT_LIST, {$1, $3}); }
    ;

function_identifier
    : type_specifier
    | postfix_expression { $$ = N(GLSL_CALLEE, {$1}); }
    ;

primary_expression
    : variable_identifier
    | INTCONSTANT { $$ = LEAF(GLSL_INTCONSTANT); $$->value.intValue = $1; }
    | UINTCONSTANT { $$ = LEAF(GLSL_UINTCONSTANT); $$->value.uintValue = $1; }
    | FLOATCONSTANT { $$ = LEAF(GLSL_FLOATCONSTANT); $$->value.floatValue = $1; }
    | TRUE { $$ = LEAF(GLSL_TRUE); }
    | FALSE { $$ = LEAF(GLSL_FALSE); }
    | DOUBLECONSTANT { $$ = LEAF(GLSL_DOUBLECONSTANT); $$->value.doubleValue = $1; }
    | LEFT_PAREN expression RIGHT_PAREN { $$ = N(GLSL_PARENTHESIZED, {$2}); }
    ;

%%

int glslyylex(GLSLYYSTYPE* value, GLSLYYLTYPE* location, GlslParseContext* ctx)
{
    return glslLex(value, location, ctx->scanner);
}

void glslyyerror(GLSLYYLTYPE* location, GlslParseContext* ctx, const char* message)
{
    ctx->error = 1;
    if (ctx->onError)
        ctx->onError(message, location->first_line, location->first_column, location->last_line,
                     location->last_column, ctx->user);
}

int glslParse(GlslParseContext* ctx)
{
    int result = glslyyparse(ctx);
    if (result != 0)
        ctx->error = 1;
    return result;
}
