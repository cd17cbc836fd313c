#pragma once

#include <QByteArrayList>
#include <QStringList>
#include <vector>

// A command line as main receives it: argc, and argv pointing at strings that live as long
// as this object.
class Arguments
{
public:
    explicit Arguments(const QStringList &arguments)
    {
        for (const auto &argument : arguments)
            m_bytes.append(argument.toLocal8Bit());
        point();
    }
    // Byte for byte, as a shell may pass what is no text.
    explicit Arguments(const QByteArrayList &arguments)
        : m_bytes(arguments)
    {
        point();
    }
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;

    int &argc() { return m_count; }
    char **argv() { return m_pointers.data(); }

private:
    void point()
    {
        for (auto &argument : m_bytes)
            m_pointers.push_back(argument.data());
        m_pointers.push_back(nullptr);
        m_count = int(m_bytes.size());
    }

    QByteArrayList m_bytes;
    std::vector<char *> m_pointers;
    int m_count = 0;
};
