/*
 * Parameter records and their branch tree live here: a process-wide root, plus a cursor to the
 * current branch that push and pop move. Each node keeps plain lists of parameters and children
 * for walks and searches, and separate owning vectors that keep alive what the tree code
 * allocated. Pruning edits only the plain lists, so a detached record lives as long as its node
 * does. Two callback registries tell outside holders of parameter pointers when a loader-made
 * record is claimed and when any parameter is destroyed.
 */
#include "graph/cvar.h"

#include "engine/log.h"

#include <algorithm>
#include <cmath>

// Nameless and parentless: pop warns instead of leaving it, and loads in mode 0 start here.
CvarTreeNode cvarTreeRoot("", nullptr);
// Moved by push, pop and loads; a node's destructor sends it back here if it pointed at that node.
CvarTreeNode* cvarTreeCurrent = &cvarTreeRoot;

// ---- Cvar ----

namespace {

// Never freed: parameters owned by static objects die after every
// function-local static would have.
std::vector<CvarDestroyCallback>& destroyCallbacks()
{
    // Built on first use, so a registration made from any static initializer finds the list
    // already constructed.
    static auto* callbacks = new std::vector<CvarDestroyCallback>;
    return *callbacks;
}

}  // namespace

Cvar::Cvar() = default;

Cvar::~Cvar()
{
    // By index: a callback may register another.
    const auto& callbacks = destroyCallbacks();
    // The size is read again on each pass, so a callback appended during the loop also runs for
    // this parameter.
    for (size_t i = 0; i < callbacks.size(); ++i)
        callbacks[i](this);
}

int32_t CvarEnumCount(const Cvar* cvar)
{
    if (!cvar || !cvar->enumNames)
        return 0;
    int32_t count = 0;
    // The list must end with a null entry; a list with no entries before it counts 0.
    while (cvar->enumNames[count])
        ++count;
    return count;
}

// NaN is tested first because every comparison with NaN is false and would fall through to an
// undefined cast. Each int32 bound is exact in a double. Example: 3.9 gives 3, -2.7 gives -2, and
// 1e10 with maximum 100 gives 100.
int32_t CvarToInt(double value, int32_t minimum, int32_t maximum, int32_t ifNaN)
{
    if (std::isnan(value))
        return ifNaN;
    if (value <= double(minimum))
        return minimum;
    if (value >= double(maximum))
        return maximum;
    return int32_t(value);
}

const char* CvarEnumChoice(const Cvar* cvar)
{
    if (!cvar)
        return nullptr;
    float index = cvar->value[0];
    // Also rejects NaN.
    if (!(index >= 0.0f) || index >= float(CvarEnumCount(cvar)))
        return nullptr;
    // The index is already known to lie in [0, count), so this only truncates it: 2.7 with four
    // choices picks entry 2.
    return cvar->enumNames[CvarToInt(index, 0, CvarEnumCount(cvar) - 1, 0)];
}

// Only A to Z are folded; other bytes, UTF-8 included, must match exactly, so "Speed" equals
// "sPEED" but accented letters differ by case.
bool CvarNameEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// ---- CvarTreeNode ----

CvarTreeNode::CvarTreeNode(std::string name_, CvarTreeNode* parent_) : name(std::move(name_)), parent(parent_) {}

// After the body, the owning vectors free the adopted records and children; each child's
// destructor repeats the check, so a current branch anywhere below also resets the cursor.
CvarTreeNode::~CvarTreeNode()
{
    // A load leaves the branch it loaded current; deleting that component must
    // not leave later declarations writing into freed memory.
    if (cvarTreeCurrent == this)
        cvarTreeCurrent = &cvarTreeRoot;
}

Cvar* CvarTreeNode::FindCvar(std::string_view name, const CvarTreeNode* node)
{
    if (!node)
        return nullptr;
    for (Cvar* cvar : node->cvars) {
        if (CvarNameEquals(cvar->name, name))
            return cvar;
    }
    return nullptr;
}

// Climbs parent links; a component's top node has no parent, so the climb never crosses from a
// component's tree into the root's.
EngineComponent* CvarTreeNode::FindOwner(const CvarTreeNode* node)
{
    for (; node; node = node->parent) {
        if (node->owner)
            return node->owner;
    }
    return nullptr;
}

CvarTreeNode* CvarTreeNode::AdoptChild(std::unique_ptr<CvarTreeNode> child)
{
    // Owned and listed separately: pruning drops the child from the list only, so the node stays
    // alive.
    CvarTreeNode* raw = m_ownedChildren.emplace_back(std::move(child)).get();
    children.push_back(raw);
    return raw;
}

Cvar* CvarTreeNode::AdoptCvar(std::unique_ptr<Cvar> cvar)
{
    // Only takes ownership; the record is not put in the list, which the caller's declaration
    // does.
    return m_ownedCvars.emplace_back(std::move(cvar)).get();
}

std::unique_ptr<Cvar> CvarTreeNode::ReleaseCvar(Cvar* cvar)
{
    // Claims usually take the record the loader made last.
    for (size_t i = m_ownedCvars.size(); i-- > 0;) {
        if (m_ownedCvars[i].get() == cvar) {
            std::unique_ptr<Cvar> released = std::move(m_ownedCvars[i]);
            m_ownedCvars[i] = std::move(m_ownedCvars.back());
            m_ownedCvars.pop_back();
            return released;
        }
    }
    return nullptr;
}

// ---- Branch navigation ----

void CvarTreePushBranch(std::string_view name)
{
    for (CvarTreeNode* child : cvarTreeCurrent->children) {
        // Branch names match exactly and case-sensitively, unlike parameter names.
        if (child->name == name) {
            cvarTreeCurrent = child;
            return;
        }
    }
    cvarTreeCurrent = cvarTreeCurrent->AdoptChild(std::make_unique<CvarTreeNode>(std::string(name), cvarTreeCurrent));
}

void CvarTreePopBranch()
{
    if (cvarTreeCurrent->parent) {
        cvarTreeCurrent = cvarTreeCurrent->parent;
    } else if (cvarTreeCurrent == &cvarTreeRoot) {
        LOG_WARNING("Reached tree root node. Can not go to parent");
    } else {
        // A component's top node has no parent.
        cvarTreeCurrent = &cvarTreeRoot;
    }
}

// ---- Searches and walks ----

Cvar* CvarTreeFindByUuid(uint64_t uuid, const CvarTreeNode* node)
{
    if (uuid == 0 || !node)
        return nullptr;
    for (Cvar* cvar : node->cvars) {
        if (cvar->uuid == uuid)
            return cvar;
    }
    for (const CvarTreeNode* child : node->children) {
        if (Cvar* found = CvarTreeFindByUuid(uuid, child))
            return found;
    }
    return nullptr;
}

namespace {

void collect(std::vector<Cvar*>& out, const CvarTreeNode* node, int32_t kind)
{
    for (Cvar* cvar : node->cvars) {
        if (kind == -1 || int32_t(cvar->type) == kind)
            out.push_back(cvar);
    }
    for (const CvarTreeNode* child : node->children)
        collect(out, child, kind);
}

}  // namespace

std::vector<Cvar*>& CvarTreeCollect(std::vector<Cvar*>& out, const CvarTreeNode* node, int32_t kind)
{
    // Clearing first lets a caller reuse one buffer across calls.
    out.clear();
    if (node)
        collect(out, node, kind);
    return out;
}

bool CvarTreeAny(const CvarTreeNode* node, const std::function<bool(Cvar*)>& predicate)
{
    if (!node)
        return false;
    for (Cvar* cvar : node->cvars) {
        if (predicate(cvar))
            return true;
    }
    for (const CvarTreeNode* child : node->children) {
        if (CvarTreeAny(child, predicate))
            return true;
    }
    return false;
}

void CvarTreePrune(CvarTreeNode* node)
{
    if (!node)
        return;
    // Children are pruned before empty ones are dropped, so removal works bottom-up. For example,
    // a branch holding only an unclaimed record and an empty child disappears in a single call.
    std::erase_if(node->cvars, [](const Cvar* cvar) { return cvar->unclaimed != 0; });
    for (CvarTreeNode* child : node->children)
        CvarTreePrune(child);
    std::erase_if(node->children,
                  [](const CvarTreeNode* child) { return child->cvars.empty() && child->children.empty(); });
}

// ---- Claim callbacks ----

namespace {

std::vector<CvarClaimCallback>& claimCallbacks()
{
    // Unlike the destroy list, this one is an ordinary static, destroyed at exit.
    static std::vector<CvarClaimCallback> callbacks;
    return callbacks;
}

}  // namespace

void CvarAddClaimCallback(CvarClaimCallback callback)
{
    claimCallbacks().push_back(callback);
}

void CvarRemoveClaimCallback(CvarClaimCallback callback)
{
    // Removes every registered copy of that function.
    std::erase(claimCallbacks(), callback);
}

void CvarAddDestroyCallback(CvarDestroyCallback callback)
{
    destroyCallbacks().push_back(callback);
}

void CvarRemoveDestroyCallback(CvarDestroyCallback callback)
{
    std::erase(destroyCallbacks(), callback);
}

void CvarNotifyClaimed(Cvar* loaded, Cvar* claiming)
{
    // A callback may unregister itself.
    std::vector<CvarClaimCallback> callbacks = claimCallbacks();
    for (CvarClaimCallback callback : callbacks)
        callback(loaded, claiming);
}
