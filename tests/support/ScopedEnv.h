#pragma once

#include <QByteArray>

// Sets one environment variable for as long as it lives, and puts back what was there before
// (the old value, or no variable at all) however the case ends.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name.constData(), m_old);
        else
            qunsetenv(m_name.constData());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // A new value, still undone at the end.
    void set(const QByteArray& value) { qputenv(m_name.constData(), value); }

  private:
    const QByteArray m_name;
    const bool m_had;
    const QByteArray m_old;
};
