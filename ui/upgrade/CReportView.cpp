#include "ui/upgrade/CReportView.h"

#include "engine/run/OperatorTexts.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CStatusField.h"

#include <QByteArray>
#include <QString>

bool CReportView::AppendLog(const char* text) {
    if (text == nullptr)
        return false;
    m_log.AppendLine(QByteArray(text));
    return true;
}

void CReportView::ClearLogAndStatus() {
    m_log.Clear();
    m_status.setText(QString());
}

// The field redraws itself on a new text, and its colours follow from that text.
void CReportView::ShowPass() {
    m_status.setText(QString::fromLatin1(OperatorTexts::PASS));
}

void CReportView::ShowFail() {
    m_status.setText(QString::fromLatin1(OperatorTexts::FAIL));
}
