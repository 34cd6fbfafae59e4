// Time from "open" to "shown" in the window for a 100 MB executable: the
// load pipeline, filling every page and painting the window once; then the
// time until the checksums and the signature check, which run in the
// background, have filled in. Prints the fastest and the median of several
// runs.
//   kavex-modulart-bench [SIZE_MB] [RUNS]
#include "gui/HeaderPage.h"
#include "gui/MainWindow.h"
#include "reader/PEReader.h"
#include "tests/PEBuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const size_t sizeMB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    // One large section that mixes text runs, UTF-16 text and noise, as real
    // executables do.
    testpe::Bytes body(sizeMB << 20);
    std::mt19937 rng(42);
    for (size_t i = 0; i + 64 < body.size();) {
        const unsigned kind = rng() % 4;
        const size_t len = 4 + rng() % 40;
        for (size_t k = 0; k < len; ++k, ++i) {
            if (kind == 0) body[i] = static_cast<uint8_t>('a' + rng() % 26);
            else if (kind == 1) body[i] = static_cast<uint8_t>((k & 1) ? 0 : 'A' + rng() % 26);
            else body[i] = static_cast<uint8_t>(rng());
        }
    }
    testpe::PEBuilder pe;
    pe.AddSection(".data", 0x1000, std::move(body), 0xC0000040);
    const testpe::Bytes image = pe.Build();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.exe"));
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    Twnd_pe_Main w;
    w.resize(1024, 768);
    w.show();
    QApplication::processEvents();
    std::vector<double> ms;
    std::vector<double> closing;
    std::vector<double> filled;
    testpe::PEBuilder small;
    small.AddSection(".text", 0x1000, {0xC3});
    const testpe::Bytes smallImage = small.Build();
    const QString smallPath = dir.filePath(QStringLiteral("small.exe"));
    std::ofstream(smallPath.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(smallImage.data()), static_cast<std::streamsize>(smallImage.size()));
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        w.OpenFile(path);
        w.repaint();
        QApplication::processEvents();
        ms.push_back(t.nsecsElapsed() / 1e6);
        while (w.HeaderPage->IntegrityPending()) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        filled.push_back(t.nsecsElapsed() / 1e6);
        // Opening a small file after it: mostly the cost of letting the big one go.
        t.restart();
        w.OpenFile(smallPath);
        closing.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(closing.begin(), closing.end());
    std::sort(filled.begin(), filled.end());
    // The reader's load alone, for the share of the window.
    std::vector<double> load;
    for (int r = 0; r < runs; ++r) {
        modulart::TPEReader reader;
        QElapsedTimer t;
        t.start();
        reader.SetFileName(path.toStdString());
        load.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(load.begin(), load.end());
    std::printf("open to shown, %zu MB file, %d runs: fastest %.1f ms, median %.1f ms\n", sizeMB, runs, ms.front(),
                ms[ms.size() / 2]);
    std::printf("checksums and signature filled in: fastest %.1f ms, median %.1f ms\n", filled.front(),
                filled[filled.size() / 2]);
    std::printf("closing it (opening a small file next): median %.1f ms\n", closing[closing.size() / 2]);
    std::printf("the reader's load pipeline alone: fastest %.1f ms, median %.1f ms\n", load.front(),
                load[load.size() / 2]);
    return 0;
}
