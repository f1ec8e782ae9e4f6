#pragma once
// A test's command line: the texts live as long as the object, and the
// program's command line is empty again after it.

#include "app/args.h"

#include <string>
#include <vector>

class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> args) : m_texts(std::move(args))
    {
        for (std::string& text : m_texts)
            m_pointers.push_back(text.data());
        ArgsStore(int(m_pointers.size()), m_pointers.data());
    }
    ~CommandLine() { ArgsStore(0, nullptr); }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};
