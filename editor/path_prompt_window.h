#pragma once
// The editor's save-file prompt: a modal window that shows the pending
// path question (engine/path_prompt.h) with the suggested path, and answers
// it with the typed path on "Save" or Enter, or cancels it on "Cancel" or
// Escape.

void DrawPathPromptWindow();
