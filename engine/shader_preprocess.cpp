/*
 * Expands a shader's text line by line before it is compiled: "#include" pastes an asset file,
 * "#inline" pastes the text of a define, "#note" lines are collected and turned into comments, and
 * every other line is copied. Each paste recurses into preprocess with one PreprocessRun shared by
 * all levels, which holds the cycle chain and the byte and include counts that the limits check.
 * Each level also builds a line map, which pasteLineMap folds into its parent, so that every
 * output line knows its file or block and its input line. Included files are framed with "#line"
 * directives whose source numbers match the includes list and shaderErrorLegend.
 * shaderRelocateMessages later reads those directives back out of the compiled text and turns the
 * compiler's locations into the original ones.
 */
#include "engine/shader_preprocess.h"

#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

namespace {

// What one stage's run shares across its nesting levels.
struct PreprocessRun {
    // References to the caller's objects, which outlive the run because shaderPreprocessInclude
    // builds the run on its own stack: the defines supply the "#inline" blocks, and the two lists
    // collect included paths and note text.
    const ShaderDefines& defines;
    std::vector<std::string>& includes;
    std::vector<std::string>& notes;
    // Files and blocks being pasted, outermost first: a name met again is a cycle.
    std::vector<std::string> chain;
    // Bytes of output text made so far at every level, and files pasted.
    size_t bytes = 0;
    // Raised before the file is loaded, so a missing include also uses up one of the
    // kShaderMaxIncludesPerStage.
    int includeCount = 0;
};

std::string chainKeyForFile(std::string_view path)
{
    // Normalising lets a cycle be found through different spellings: "shaders/./x/../a.glsl" and
    // "shaders/a.glsl" give the same key.
    return std::filesystem::path(path).lexically_normal().generic_string();
}

std::string chainKeyForBlock(std::string_view name)
{
    // Block "FOG" gets the key "#inline <FOG>", so it never matches the key of a file named "FOG".
    return "#inline <" + std::string(name) + ">";
}

std::string describeChain(const std::vector<std::string>& chain, const std::string& last)
{
    // For example, chain {"a.glsl", "b.glsl"} and last "a.glsl" read "a.glsl -> b.glsl -> a.glsl".
    std::string text;
    for (const std::string& entry : chain)
        text += entry + " -> ";
    return text + last;
}

bool isAbsoluteName(std::string_view name)
{
    // A leading slash or backslash, or a colon as the second character as in "C:/x", counts as
    // absolute.
    return (!name.empty() && (name.front() == '/' || name.front() == '\\')) || (name.size() >= 2 && name[1] == ':');
}

bool startsWith(std::string_view line, std::string_view prefix)
{
    // substr clamps to the line, so a line shorter than the prefix simply compares unequal.
    return line.substr(0, prefix.size()) == prefix;
}

// A nested failure ends every level at once; its messages travel up unchanged.
PreprocessResult failed(PreprocessResult&& result)
{
    result.succeeded = false;
    return std::move(result);
}

// Text of this level's own (a line or a framing line); a nested level's text
// was counted where it was made.
bool appendOwn(PreprocessRun& run, PreprocessResult& result, std::string_view text, const std::string& filePath)
{
    // Written as a subtraction so that the sum cannot overflow, which holds because run.bytes only
    // grows after this check passes. With a limit of 100 and 90 bytes made, an 11-byte text fails
    // and a 10-byte one fits.
    if (text.size() > kShaderMaxPreprocessedBytes - run.bytes) {
        result.messages.push_back(fmt::format("    Preprocessed text larger than {0} bytes in <{1}>",
                                              kShaderMaxPreprocessedBytes, filePath));
        return false;
    }
    run.bytes += text.size();
    result.text += text;
    return true;
}

// Framing lines of ours: they come from no line of the sources.
bool appendOurs(PreprocessRun& run, PreprocessResult& result, std::string_view text, const std::string& filePath)
{
    if (!appendOwn(run, result, text, filePath))
        return false;
    // One entry per line feed, with neither a source nor a block, so relocation leaves messages
    // about these lines unchanged.
    result.lineMap.lines.insert(result.lineMap.lines.end(), size_t(std::count(text.begin(), text.end(), '\n')),
                                ShaderLineOrigin{-1, -1, 0});
    return true;
}

// The origins of a nested level's lines, pasted after this level's: its own
// lines become lines of include file `source`, or of the inline block `block`.
void pasteLineMap(ShaderLineMap& into, ShaderLineMap&& nested, int32_t source, const std::string* block)
{
    // The nested map's block names go after this map's, so a nested block index i becomes base +
    // i. With 2 blocks here and nested block "B", "B" becomes index 2 and the pasted block's own
    // name becomes index 3.
    const int32_t base = int32_t(into.blocks.size());
    for (std::string& name : nested.blocks)
        into.blocks.push_back(std::move(name));
    const int32_t own = block ? int32_t(into.blocks.size()) : -1;
    if (block)
        into.blocks.push_back(*block);
    // The nested level's own lines (source 0) become lines of the pasted block, or of include
    // number `source`. Lines of deeper includes keep their numbers, which are already stage-wide.
    for (ShaderLineOrigin line : nested.lines) {
        if (line.block >= 0)
            line.block += base;
        else if (line.source == 0 && block)
            line.block = own;
        else if (line.source == 0)
            line.source = source;
        into.lines.push_back(line);
    }
}

PreprocessResult preprocess(PreprocessRun& run, std::string_view text, const std::string& filePath, int depth)
{
    // Everything from the first NUL byte on is ignored; without one, npos makes min keep the whole
    // text.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    const std::string folder = shaderPathFolder(filePath);
    PreprocessResult result;
    int32_t lineCounter = 1;
    // Lines of the text as given, whatever they became.
    int32_t inputLine = 0;

    size_t lineStart = 0;
    while (lineStart < text.size()) {
        ++inputLine;
        size_t lineFeed = text.find('\n', lineStart);
        size_t lineEnd = lineFeed == std::string_view::npos ? text.size() : lineFeed;
        size_t nextStart = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        // A carriage return is stripped only before a line feed; a final line's trailing "\r"
        // stays.
        if (lineFeed != std::string_view::npos && lineEnd > lineStart && text[lineEnd - 1] == '\r')
            --lineEnd;

        size_t length = lineEnd - lineStart;
        // A final line without a line feed is measured with its end of text.
        size_t measured = length + (lineFeed == std::string_view::npos ? 1 : 0);
        // Overlong lines are logged and cut to kShaderLineBufferSize characters rather than
        // refused.
        if (measured > kShaderLineBufferSize) {
            std::string rest(text.substr(lineStart));
            LOG_ERROR_AT("shaderPreprocessInclude", "Line too long!:%lld <%s>\\n", (long long)measured, rest.c_str());
            length = std::min(length, kShaderLineBufferSize);
        }
        std::string line(text.substr(lineStart, length));
        lineStart = nextStart;

        // "#note keep" stores " keep" (the space is kept), and "#note " alone stores nothing. The
        // line then goes on as "//ote keep", a plain comment line, so line counts stay the same.
        if (startsWith(line, "#note")) {
            if (line.size() > 6)
                run.notes.push_back(line.substr(5));
            line[0] = '/';
            line[1] = '/';
        }

        if (startsWith(line, "#inline")) {
            // The search starts at 7, just past "#inline".
            size_t open = line.find('<', 7);
            size_t close = line.find('>', 7);
            // A line without both brackets, or naming no define, is dropped: no output, no
            // line-map entry, and lineCounter is not raised.
            if (open == std::string::npos || close == std::string::npos)
                continue;
            // When '>' comes before '<', the name runs from '<' to the end of the line.
            std::string name = close > open ? line.substr(open + 1, close - open - 1) : line.substr(open + 1);
            auto block = run.defines.find(name);
            if (block == run.defines.end())
                continue;

            std::string key = chainKeyForBlock(name);
            if (std::find(run.chain.begin(), run.chain.end(), key) != run.chain.end()) {
                result.messages.push_back(
                    fmt::format("    Inline block <{0}> pastes itself: {1}", name, describeChain(run.chain, key)));
                return failed(std::move(result));
            }
            if (depth + 1 > kShaderMaxIncludeDepth) {
                result.messages.push_back(fmt::format("    Nesting deeper than {0} levels at inline block <{1}> in <{2}>",
                                                      kShaderMaxIncludeDepth, name, filePath));
                return failed(std::move(result));
            }
            run.chain.push_back(key);
            // The block is preprocessed under the current filePath, so quoted includes inside it
            // resolve from this file's folder.
            PreprocessResult nested = preprocess(run, block->second, filePath, depth + 1);
            run.chain.pop_back();
            if (nested.succeeded) {
                if (!appendOurs(run, result, fmt::format("// -- Inline define _{0}_ follows\n", name), filePath))
                    return failed(std::move(result));
                // Appended directly because the nested level already counted these bytes in
                // run.bytes.
                result.text += nested.text;
                pasteLineMap(result.lineMap, std::move(nested.lineMap), 0, &name);
                if (!appendOurs(run, result, fmt::format("// -- Inline file _{0}_ done\n", name), filePath))
                    return failed(std::move(result));
                ++lineCounter;
            }
            for (std::string& message : nested.messages)
                result.messages.push_back(std::move(message));
            if (!nested.succeeded)
                return failed(std::move(result));
            continue;
        }

        if (startsWith(line, "#include")) {
            // Quoted names close at the last quote on the line. With one quote only, close equals
            // open and the name runs to the end: '#include "a.glsl' gives "a.glsl".
            size_t open = line.find('"', 8);
            size_t close;
            bool quoted = open != std::string::npos;
            if (quoted) {
                close = line.rfind('"');
            } else {
                open = line.find('<', 8);
                close = line.rfind('>');
            }
            if (open == std::string::npos || close == std::string::npos) {
                result.messages.push_back("Failed to parse #include line <" + line + ">\n");
                return failed(std::move(result));
            }
            std::string name = close > open ? line.substr(open + 1, close - open - 1) : line.substr(open + 1);
            // Quoted names are relative to the including file's folder. With no
            // folder the name is taken from the assets folder itself (a leading
            // "/" would make it an absolute path here).
            std::string path = quoted && !folder.empty() ? folder + "/" + name : name;

            // The name is tested as written and the joined path against the assets folder, so
            // either test can refuse it.
            if (isAbsoluteName(name) || !dataIsContainedPath(path)) {
                result.messages.push_back(fmt::format(
                    "    Refused include file <{0}> outside the assets folder. Base file:<{1}>", name, filePath));
                return failed(std::move(result));
            }
            std::string key = chainKeyForFile(path);
            if (std::find(run.chain.begin(), run.chain.end(), key) != run.chain.end()) {
                result.messages.push_back(
                    fmt::format("    Include file <{0}> includes itself: {1}", name, describeChain(run.chain, key)));
                return failed(std::move(result));
            }
            if (depth + 1 > kShaderMaxIncludeDepth) {
                result.messages.push_back(fmt::format("    Nesting deeper than {0} levels at include file <{1}> in <{2}>",
                                                      kShaderMaxIncludeDepth, name, filePath));
                return failed(std::move(result));
            }

            if (run.includeCount >= kShaderMaxIncludesPerStage) {
                result.messages.push_back(fmt::format("    More than {0} include files in one stage at <{1}> in <{2}>",
                                                      kShaderMaxIncludesPerStage, name, filePath));
                return failed(std::move(result));
            }
            ++run.includeCount;
            DataBuffer file = dataLoadFile(path);
            if (!file) {
                result.messages.push_back(fmt::format("    Failed to load include file <{0}> Base file:<{1}> Local base file:<{2}>",
                                                      name, filePath, folder));
                return failed(std::move(result));
            }

            run.chain.push_back(key);
            // The included file is preprocessed under its own path, so its quoted includes resolve
            // from its own folder.
            PreprocessResult nested = preprocess(run, file.view(), path, depth + 1);
            run.chain.pop_back();
            if (nested.succeeded) {
                const int32_t number = int32_t(run.includes.size() + 1);
                if (!appendOurs(run, result, fmt::format("// -- Include file {0} follows:\n#line 1 {1}\n", name, number),
                                filePath))
                    return failed(std::move(result));
                result.text += nested.text;
                pasteLineMap(result.lineMap, std::move(nested.lineMap), number, nullptr);
                if (!appendOurs(run, result, fmt::format("// -- Include file {0} done\n#line {1} 0\n", name, lineCounter),
                                filePath))
                    return failed(std::move(result));
            }
            for (std::string& message : nested.messages)
                result.messages.push_back(std::move(message));
            if (!nested.succeeded)
                return failed(std::move(result));
            ++lineCounter;
            // A file included twice in sequence is not a cycle and is listed, and numbered, twice.
            run.includes.push_back(path);
            continue;
        }

        line += '\n';
        if (!appendOwn(run, result, line, filePath))
            return failed(std::move(result));
        // Source 0 means this level's own text; each parent rebases the line through pasteLineMap.
        result.lineMap.lines.push_back(ShaderLineOrigin{0, -1, inputLine});
        ++lineCounter;
    }
    result.succeeded = true;
    return result;
}

}  // namespace

std::string shaderPathFolder(std::string_view path)
{
    // Only '/' separates: "a/b/c.glsl" gives "a/b", and "c.glsl" gives an empty folder.
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

PreprocessResult shaderPreprocessInclude(std::string_view text, const std::string& filePath,
                                         const ShaderDefines& defines, std::vector<std::string>& includes,
                                         std::vector<std::string>& notes)
{
    // The chain starts with the top file's key, so a file that includes itself is a cycle at the
    // first level.
    PreprocessRun run{defines, includes, notes, {chainKeyForFile(filePath)}};
    return preprocess(run, text, filePath, 0);
}

std::optional<std::string> shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                                       std::vector<std::string>& includes,
                                                       std::vector<std::string>& notes, ShaderLineMap* lineMap)
{
    DataBuffer file = dataLoadFile(path);
    if (!file) {
        LOG_ERROR("Failed to load shader file <%s>", path.c_str());
        return std::nullopt;
    }

    PreprocessResult result = shaderPreprocessInclude(file.view(), path, defines, includes, notes);
    // On failure every message goes to both the error log and the event log, and no line map is
    // handed back.
    if (!result.succeeded) {
        std::string headline = fmt::format("Failed to preprocess: <{0}> base path:<{1}>", path, shaderPathFolder(path));
        LOG_ERROR("%s", headline.c_str());
        EventLog::AddLogLine("%s", headline.c_str());
        for (const std::string& message : result.messages) {
            LOG_ERROR("  %s", message.c_str());
            EventLog::AddLogLine("%s", message.c_str());
        }
        return std::nullopt;
    }

    // Only this exact text turns dumping on. The dump is named after the file alone, without its
    // folder: "shaders/post/blur.frag" writes "blur.frag.pp".
    if (result.text.find("#define DUMP_PREPROCESSED 1") != std::string::npos) {
        size_t slash = path.rfind('/');
        std::string dumpName = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".pp";
        LOG_INFO("Writing preprocessed shader source to <%s>", dumpName.c_str());
        dataWriteFileAtomic(dumpName, result.text, DataLink::Replace);
    }
    if (lineMap)
        *lineMap = std::move(result.lineMap);
    return std::move(result.text);
}

std::string shaderBuildDefines(const ShaderDefines& defines)
{
    std::string text;
    for (const auto& [name, value] : defines) {
        // Any name containing "INLINE_" is defined as 1 and its value is left out; other values
        // are written as they are.
        if (name.find("INLINE_") != std::string::npos)
            text += fmt::format("#define {0} 1\n", name);
        else
            text += fmt::format("#define {0} {1}\n", name, value);
    }
    return text;
}

std::string shaderErrorLegend(std::string_view name, std::string_view origin, const std::vector<std::string>& includes)
{
    // The legend numbers match the "#line" source numbers. Includes {"a.glsl", "b.glsl"} add
    // "1:a.glsl" and "2:b.glsl" after the "0:" line.
    std::string text = fmt::format("0:{0}:{1}\n", name, origin);
    for (size_t i = 0; i < includes.size(); ++i)
        text += fmt::format("{0}:{1}\n", i + 1, includes[i]);
    return text;
}

// ---- Compiler messages ----

namespace {

// A location at the start of a compiler message: the source string's and the
// line's digits, as offsets into the message.
struct MessageLocation {
    size_t sourceStart = 0, sourceEnd = 0;
    size_t lineStart = 0, lineEnd = 0;
};

size_t digitsEnd(std::string_view text, size_t at)
{
    // Returns the first non-digit position, or `at` itself when no digit is there.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    return at;
}

// "S:L(C): " (Mesa), "S(L) : " (NVIDIA), "ERROR: S:L: " and "WARNING: S:L: "
// (others; glslang leaves S out for source string 0).
std::optional<MessageLocation> findLocation(std::string_view message)
{
    MessageLocation at;
    // A severity prefix moves the start of the source digits past it.
    for (std::string_view severity : {"ERROR: ", "WARNING: "}) {
        if (startsWith(message, severity))
            at.sourceStart = severity.size();
    }
    at.sourceEnd = digitsEnd(message, at.sourceStart);
    const bool sourceMayBeLeftOut = at.sourceStart > 0;
    if ((at.sourceEnd == at.sourceStart && !sourceMayBeLeftOut) || at.sourceEnd >= message.size())
        return std::nullopt;
    const char separator = message[at.sourceEnd];
    // The parenthesised form "S(L)" is accepted only without a severity prefix, and then needs ')'
    // after the line.
    if (separator != ':' && !(separator == '(' && at.sourceStart == 0))
        return std::nullopt;
    at.lineStart = at.sourceEnd + 1;
    at.lineEnd = digitsEnd(message, at.lineStart);
    // Something must follow the line digits, so a message that ends with the location is not
    // matched.
    if (at.lineEnd == at.lineStart || at.lineEnd >= message.size())
        return std::nullopt;
    const char after = message[at.lineEnd];
    const bool closed = separator == '(' ? after == ')' : (after == '(' || after == ':');
    return closed ? std::optional<MessageLocation>(at) : std::nullopt;
}

int64_t numberAt(std::string_view text, size_t start, size_t end)
{
    int64_t value = 0;
    // Accumulation stops once the value reaches 2^40, so a long run of digits cannot overflow
    // int64_t.
    for (size_t i = start; i < end && value < (int64_t(1) << 40); ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// "#line L" or "#line L S", with any blanks: the next line is line L (of
// source string S).
bool readLineDirective(std::string_view line, int64_t* number, int64_t* source)
{
    auto skipBlanks = [&line](size_t at) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        return at;
    };
    size_t at = skipBlanks(0);
    if (line.substr(at, 1) != "#")
        return false;
    at = skipBlanks(at + 1);
    if (line.substr(at, 4) != "line")
        return false;
    at = skipBlanks(at + 4);
    const size_t numberEnd = digitsEnd(line, at);
    if (numberEnd == at)
        return false;
    *number = numberAt(line, at, numberEnd);
    at = skipBlanks(numberEnd);
    const size_t sourceEnd = digitsEnd(line, at);
    // Without a source number, *source is left unchanged, so the source string in effect carries
    // on.
    if (sourceEnd > at)
        *source = numberAt(line, at, sourceEnd);
    return true;
}

}  // namespace

std::string shaderRelocateMessages(std::string_view messages, std::string_view prefix, std::string_view text,
                                   const ShaderLineMap& lineMap)
{
    // The compiler's source string and line for every line it was given
    // (from 1, as "#line" sets them), and the line of the text it is. Where
    // "#line" made a location repeat, the later line has it.
    std::map<std::pair<int64_t, int64_t>, size_t> textLineAt;
    int64_t source = 0;
    int64_t number = 1;
    size_t index = 0;
    const size_t prefixLines = size_t(std::count(prefix.begin(), prefix.end(), '\n'));
    // Every line of the prefix and text gets the current (source, line), then the counter moves
    // on, and a "#line" directive replaces both for the line after it. Only text lines go into the
    // map, indexed from 0 after the prefix's lines.
    for (std::string_view part : {prefix, text}) {
        for (size_t start = 0; start < part.size();) {
            const size_t end = std::min(part.find('\n', start), part.size());
            if (index >= prefixLines)
                textLineAt[{source, number}] = index - prefixLines;
            ++number;
            // Applied after the increment, so the directive's number applies exactly to the next
            // line.
            readLineDirective(part.substr(start, end - start), &number, &source);
            ++index;
            start = end + 1;
        }
    }

    std::string result;
    result.reserve(messages.size());
    for (size_t start = 0; start < messages.size();) {
        const size_t end = std::min(messages.find('\n', start), messages.size());
        const std::string_view message = messages.substr(start, end - start);
        start = end + 1;
        const std::optional<MessageLocation> at = findLocation(message);
        const ShaderLineOrigin* origin = nullptr;
        if (at) {
            // The compiler's (source, line) leads to a text line, and that line's index leads to
            // its entry in lineMap.
            auto found = textLineAt.find({numberAt(message, at->sourceStart, at->sourceEnd),
                                          numberAt(message, at->lineStart, at->lineEnd)});
            if (found != textLineAt.end() && found->second < lineMap.lines.size())
                origin = &lineMap.lines[found->second];
        }
        // Locations with no origin, on framing lines, or with a block index outside the map are
        // copied unchanged.
        const bool known = origin && (origin->block >= 0 || origin->source >= 0) &&
                           (origin->block < 0 || size_t(origin->block) < lineMap.blocks.size());
        if (!known) {
            result += message;
        } else {
            result += message.substr(0, at->sourceStart);
            result += origin->block >= 0 ? lineMap.blocks[size_t(origin->block)] : std::to_string(origin->source);
            result += message.substr(at->sourceEnd, at->lineStart - at->sourceEnd);
            result += std::to_string(origin->line);
            result += message.substr(at->lineEnd);
        }
        // A line feed goes back after every message the input ended with one, so a trailing line
        // feed is kept.
        if (end < messages.size())
            result += '\n';
    }
    return result;
}
