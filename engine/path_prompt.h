#pragma once
// The save-file question of the editor: a component asks for a path, the
// editor shows the question (an in-editor prompt) on its next frame and
// answers with the typed path, or drops the request when cancelled. One
// question at a time; a new request replaces an unanswered one. A typed path
// that starts with "/" is absolute, any other is taken relative to the
// assets base folder by the writer. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

struct PathPromptRequest {
    std::string title;        // what is saved, e.g. "Material Files(*.mat.json)"
    std::string folder;       // shown with the question: where relative paths go
    std::string initialPath;  // the text the prompt starts with
    // Called with the accepted, non-empty path.
    std::function<void(const std::string& path)> accept;
    uint64_t serial = 0;  // set by pathPromptRequest: tells one question from the next
};

void pathPromptRequest(PathPromptRequest request);
// The unanswered request, or null.
PathPromptRequest* pathPromptPending();
// Answers the pending request: an empty path cancels. The request is gone
// afterwards either way (also when `accept` asks for a new one).
void pathPromptAnswer(const std::string& path);
void pathPromptCancel();
