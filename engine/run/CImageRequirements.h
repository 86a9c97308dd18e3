#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <vector>

// An image set's requirements of the phone, from its android-info.txt, read the way the
// fastboot client's `update` reads that file, except that a line it cannot read refuses the
// set rather than being skipped: a guard that ignores what it cannot read guards nothing.
class CImageRequirements {
  public:
    struct Requirement {
        QByteArray word;       // the name as the file gives it ("board", "version-bootloader")
        QByteArray variable;   // what the phone is asked ("product" for board)
        QByteArrayList values; // alternatives; one ending in '*' matches as a prefix
        bool reject = false;   // a match refuses
        QByteArray forProduct; // non-empty: applies only to a phone of this product (but for
                               // partition-exists, which the client checks on every phone)
        bool partitionExists = false; // `partition-exists=NAME`: asks has-slot:NAME
    };

    // What a phone answered for one variable: its value, or why it did not tell.
    struct Answer {
        bool told = false;
        QByteArray value;
        QByteArray reason; // !told: the phone's own text, or what went wrong
    };
    // Asks the phone for variable; each variable is asked at most once per Check.
    using AskPhone = std::function<Answer(const QByteArray& variable)>;

    // Reads the file's text. False, with error set to the operator's line ("android-info.txt
    // line 3 is not understood: TEXT"), for a line that is not a requirement.
    bool Parse(const QByteArray& text, QByteArray* error);

    // Checks every requirement against the phone, in file order, asking through ask. Empty when
    // the phone meets them all, else the refusal's reason for the operator. A variable the
    // phone does not tell (FAIL or an empty value) refuses the run. stopped (may be empty) is
    // asked after each answer: when true, Check answers at once with an empty reason.
    QByteArray Check(const AskPhone& ask, const std::function<bool()>& stopped = {}) const;

    const std::vector<Requirement>& Requirements() const { return m_requirements; }

    // Whether value satisfies the alternative wanted ("B1.4*" matches "B1.4.2").
    static bool Matches(const QByteArray& value, const QByteArray& wanted);

  private:
    std::vector<Requirement> m_requirements;
};
