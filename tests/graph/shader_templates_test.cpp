/*
 * Checks the shader template strings against a reference data file, and checks replaceName. The
 * first test reads every reference text from the file, decoding the \n and \t escapes, and
 * requires the file to hold the same set of names as the TEMPLATE table, with each text equal byte
 * for byte. The second test runs replaceName over short cases and then over one real declaration
 * template.
 */
#include "graph/shader_templates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// The reference texts, kept one per line with \n and \t escaped, as they are
// documented; the code holds them as multi-line literals.
std::map<std::string, std::string> referenceTemplates()
{
    // The path is built by pasting the DEMOTOOL_TEST_DATA_DIR literal onto the file name. If the
    // file cannot be opened, getline fails at once and the map comes back empty, so the size
    // assertion in the test fails.
    std::ifstream in(std::string(DEMOTOOL_TEST_DATA_DIR "/data/shader_templates.txt"));
    std::map<std::string, std::string> texts;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with '#' carry no template and are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        // The name is everything before the first tab. With no tab, find returns npos, so tab + 1
        // wraps to 0 and both the name and the text become the whole line.
        size_t tab = line.find('\t');
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            // Only \n and \t are decoded. A backslash before any other character, or at the end of
            // the line, is kept as it is. For example, the six characters a\tb\nc become a, tab,
            // b, newline, c.
            if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == 't')) {
                text += line[i + 1] == 'n' ? '\n' : '\t';
                // Skips the escape letter that was just consumed.
                ++i;
            } else {
                text += line[i];
            }
        }
        // A repeated name overwrites the earlier text, which shrinks the map, so the size check
        // then fails.
        texts[line.substr(0, tab)] = text;
    }
    return texts;
}

}  // namespace

// Stringizes the identifier, so each key is spelled exactly as the shader_templates member it
// points at.
#define TEMPLATE(name) {#name, shader_templates::name}

TEST(ShaderTemplates, TextsAreByteExact)
{
    const std::map<std::string, const char*> code = {
        TEMPLATE(vertexmodifiernoisefx_apply), TEMPLATE(vertexmodifiernoisefx_declaration),
        TEMPLATE(vertexmodifiertwistfx_apply), TEMPLATE(vertexmodifiertwistfx_declaration),
        TEMPLATE(vertexmodifiertexturedisplacefx_apply), TEMPLATE(vertexmodifiertexturedisplacefx_declaration),
        TEMPLATE(vertexmodifieruvfx_apply), TEMPLATE(vertexmodifieruvfx_apply_unconfigured),
        TEMPLATE(vertexmodifieruvfx_declaration), TEMPLATE(vertexmodifierdisplacefx_apply),
        TEMPLATE(vertexmodifierdisplacefx_declaration), TEMPLATE(vertexmodifiercustomfx_declaration),
        TEMPLATE(vertexmodifiercustomfx_program), TEMPLATE(particleemittergeometryfx_apply),
        TEMPLATE(particleemittergeometryfx_declaration), TEMPLATE(particleemitterprimitivefx_apply),
        TEMPLATE(particleemitterprimitivefx_declaration), TEMPLATE(particleemitterinstancesfx_apply),
        TEMPLATE(particleemitterinstancesfx_declaration), TEMPLATE(particlemodifierswirlfx_apply),
        TEMPLATE(particlemodifierswirlfx_declaration), TEMPLATE(particlemodifiercolorizefx_apply),
        TEMPLATE(particlemodifiercolorizefx_declaration), TEMPLATE(particlemodifiercurlfx_apply),
        TEMPLATE(particlemodifiercurlfx_declaration), TEMPLATE(particlemodifiernoisekillfx_apply),
        TEMPLATE(particlemodifiernoisekillfx_declaration), TEMPLATE(particlemodifiervelocityfx_apply),
        TEMPLATE(particlemodifiervelocityfx_declaration), TEMPLATE(instancemodifierrandomizerfx_apply),
        TEMPLATE(instancemodifierrandomizerfx_declaration), TEMPLATE(material_override_shader),
        TEMPLATE(voxelizationfx_material_override), TEMPLATE(postcustomfx_template),
        TEMPLATE(postcustomfx_program), TEMPLATE(postcustomfx_vertex), TEMPLATE(texgencustomfx_program),
        TEMPLATE(texgencustomfx_vertex), TEMPLATE(texprocesscustomfx_program),
    };
    const auto reference = referenceTemplates();
    // Map keys are unique, so equal sizes plus every reference name being found in code means the
    // two name sets are identical.
    ASSERT_EQ(reference.size(), code.size());
    for (const auto& [name, text] : reference) {
        auto it = code.find(name);
        ASSERT_NE(it, code.end()) << name;
        // Converting to std::string compares the contents, not the pointer.
        EXPECT_EQ(std::string(it->second), text) << name;
    }
}

TEST(ShaderTemplates, ReplaceNameReplacesEveryOccurrence)
{
    using shader_templates::replaceName;
    struct Case {
        const char* text;
        const char* expected;
    };
    // The cases cover several placeholders in one text, a text with none, and near misses such as
    // "{Nam}" and a trailing "{", which must be left alone.
    const Case cases[] = {
        {"{Name}Params {Name}_params;", "l0_Params l0__params;"},
        {"instance_params_{Name}.instance_count", "instance_params_l0_.instance_count"},
        {"no placeholder", "no placeholder"},
        {"{Name}", "l0_"},
        {"{Nam}{Name}{", "{Nam}l0_{"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaceName(c.text, "l0_"), c.expected) << c.text;

    // On a real template, every placeholder must be gone, and the declaration line must come out
    // tab-indented and newline-terminated with the new name.
    std::string declaration = replaceName(shader_templates::vertexmodifierdisplacefx_declaration, "mod3");
    EXPECT_EQ(declaration.find("{Name}"), std::string::npos);
    EXPECT_NE(declaration.find("\tmod3Params mod3_params;\n"), std::string::npos);
}
