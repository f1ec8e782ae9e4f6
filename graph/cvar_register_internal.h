#pragma once
// For the JSON loader only: it keeps a name index of the branch it loads, so
// it knows when the branch holds no parameter of a name, and a declaration made
// while this guard lives skips its own linear search of the branch (loading a
// large flat branch would otherwise cost time quadratic in its size).

class CvarDeclareKnownAbsent {
public:
    CvarDeclareKnownAbsent();
    ~CvarDeclareKnownAbsent();
    CvarDeclareKnownAbsent(const CvarDeclareKnownAbsent&) = delete;
    CvarDeclareKnownAbsent& operator=(const CvarDeclareKnownAbsent&) = delete;
};
