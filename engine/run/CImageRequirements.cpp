/*
 * Turns the text of an image set's requirements into a list and holds a phone's answers against
 * it. Parse fills the list line by line and leaves it empty if a line fails; Check then walks it
 * in file order, asks through the caller's callback and returns at the first requirement that is
 * not met. The list is all the two share, so Check without a successful Parse has nothing to
 * refuse. An empty text from Check means either that the phone passed or that the run was stopped,
 * so a caller must ask its own stop condition to tell them apart.
 */
#include "engine/run/CImageRequirements.h"

#include "engine/run/OperatorTexts.h"

#include <map>

namespace {

// A variable's name reaches the client as an argument: letters, digits and "_.:-" only, and
// never a leading '-', which the client would take for an option ("-w" wipes the phone).
bool IsVariableName(const QByteArray& text) {
    if (text.isEmpty() || text.startsWith('-'))
        return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

// The line's requirement, or false when it is not one.
bool ParseLine(const QByteArray& line, CImageRequirements::Requirement& out) {
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return false;
    QByteArray name = line.left(equals).trimmed();
    const QByteArray list = line.mid(equals + 1).trimmed();
    // The keyword counts only with a blank after it, so a variable whose name merely starts with
    // "reject" or "require" stays whole.
    if (name.startsWith("reject ") || name.startsWith("reject\t")) {
        out.reject = true;
        name = name.mid(7).trimmed();
    } else if (name.startsWith("require ") || name.startsWith("require\t")) {
        name = name.mid(8).trimmed();
    } else if (name.startsWith("require-for-product:")) {
        // "require-for-product:abc version-x=1|2" gives forProduct "abc" and name "version-x". A
        // blank straight after the colon leaves the product empty, which refuses the line.
        const QByteArray rest = name.mid(20);
        qsizetype blank = 0;
        while (blank < rest.size() && rest[blank] != ' ' && rest[blank] != '\t')
            ++blank;
        out.forProduct = rest.left(blank);
        name = rest.mid(blank).trimmed();
        if (out.forProduct.isEmpty())
            return false;
    }
    if (!IsVariableName(name) || list.isEmpty())
        return false;
    out.word = name;
    out.variable = name == "board" ? QByteArray("product") : name;
    // The client cuts a line at a NUL and its values at the one '=': a value holding either
    // would be compared as text the client never sees.
    if (list.contains('=') || line.contains('\0'))
        return false;
    // split keeps empty pieces, so "1||2" and "1|" are refused rather than read as having an empty
    // alternative.
    for (const QByteArray& value : list.split('|')) {
        const QByteArray trimmed = value.trimmed();
        if (trimmed.isEmpty())
            return false;
        out.values << trimmed;
    }
    // The partition's name becomes part of the variable asked, so it must pass the same character
    // rule. A reject form is refused here because Check handles these lines without looking at
    // reject.
    if (name == "partition-exists") {
        if (out.reject || out.values.size() != 1 || !IsVariableName(out.values.front()))
            return false;
        out.partitionExists = true;
        out.variable = "has-slot:" + out.values.front();
    }
    return true;
}

} // namespace

bool CImageRequirements::Parse(const QByteArray& text, QByteArray* error) {
    m_requirements.clear();
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // Made anew for each line, since ParseLine sets only the fields the line calls for and may
        // leave it half filled on failure.
        Requirement requirement;
        if (!ParseLine(line, requirement)) {
            m_requirements.clear();
            if (error)
                *error = OperatorTexts::InfoLineNotUnderstood(int(i + 1), line);
            return false;
        }
        m_requirements.push_back(requirement);
    }
    return true;
}

bool CImageRequirements::Matches(const QByteArray& value, const QByteArray& wanted) {
    // "B1.4*" also takes "B1.4" itself, and a lone "*" takes every value.
    if (wanted.endsWith('*'))
        return value.startsWith(wanted.left(wanted.size() - 1));
    return value == wanted;
}

QByteArray CImageRequirements::Check(const AskPhone& ask,
                                     const std::function<bool()>& stopped) const {
    // Answers that were not told are kept too, so a variable that failed is not asked again.
    std::map<QByteArray, Answer> answers;
    bool halted = false;
    const auto answer = [&](const QByteArray& variable) -> const Answer& {
        auto known = answers.find(variable);
        if (known == answers.end()) {
            known = answers.emplace(variable, ask(variable)).first;
            if (stopped && stopped())
                halted = true;
        }
        return known->second;
    };
    for (const Requirement& requirement : m_requirements) {
        // The client asks partition-exists of every phone, whatever product the line names.
        if (!requirement.forProduct.isEmpty() && !requirement.partitionExists) {
            const Answer& product = answer("product");
            if (halted)
                return QByteArray();
            if (!product.told)
                return OperatorTexts::NotTold("product", product.reason);
            if (product.value != requirement.forProduct)
                continue;
        }
        const Answer& phone = answer(requirement.variable);
        // Tested before the answer is judged, so that a stop is not reported as a refusal by the
        // phone.
        if (halted)
            return QByteArray();
        const QByteArray wanted = requirement.values.join('|');
        if (requirement.partitionExists) {
            // The client's rule: the phone knows the partition when it answers yes or no.
            if (!phone.told || (phone.value != "yes" && phone.value != "no"))
                return OperatorTexts::NoPartition(requirement.values.front());
            continue;
        }
        if (!phone.told)
            return OperatorTexts::NotTold(requirement.variable, phone.reason);
        bool matched = false;
        for (const QByteArray& value : requirement.values)
            matched = matched || Matches(phone.value, value);
        // With values "1|2" and the phone answering "2", matched is true: a require line passes
        // and a reject line refuses. With "3" it is the other way round.
        if (matched == requirement.reject)
            return OperatorTexts::RequirementRefused(requirement.word, requirement.variable,
                                                     phone.value, wanted, requirement.reject);
    }
    return QByteArray();
}
