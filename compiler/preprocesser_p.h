#pragma once

#include "preprocesser.h"

#include <QByteArray>
#include <QMap>
#include <QStack>
#include <QString>
#include <QStringList>

// One open conditional block.
struct Preprocesser::Block
{
    // Size of the active stack before the block's own entry: #end_if cuts it back to this, so
    // the enclosing state comes back however many #else the block had.
    int activeDepth = 0;
    // Serial of the file that opened it; only a file's own blocks count as left open at its end.
    int file = 0;
};

// State of one run: never reset, shared by every file of the run.
struct Preprocesser::Private
{
    // The scanner follows at most this many nested include markers; the preprocessor stops at
    // the same depth, which also ends include cycles.
    static constexpr int MaxIncludeDepth = 10;
    // One read returns at most this many bytes, line end included; a longer line is cut into
    // pieces that count as lines of their own.
    static constexpr int MaxLineBytes = 65534;
    // Substitution does not rescan its result but chained defines still multiply a line's
    // length; a line beyond this is refused before it is built.
    static constexpr qint64 MaxSubstitutedLength = qint64(1) << 24;

    int preprocessorErrors = 0;

    QStack<bool> activeStack;
    QStack<Block> blockStack;
    // Keys are lower case; QMap orders them by UTF-16 code units, the order substitution uses.
    QMap<QString, QString> defines;

    QStack<QString> fileStack;
    QStack<int> fileSerialStack;
    int filesStarted = 0;
    QStack<int> lineStack;
    QStack<int> commentDepthStack;
    int lastCommentLine = 0;
    QString mainFile;
    // Every file opened for reading, in the order first opened, each once.
    QStringList filesRead;

    static void write(FILE* out, const QByteArray& bytes)
    {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    }
};
