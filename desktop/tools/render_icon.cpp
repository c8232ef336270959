// Renders the app's SVG icon to the PNG sizes the windows, the tray and the launcher use.
// Usage: kuv-render-icon <icon.svg> <out-dir>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kuv-render-icon <icon.svg> <out-dir>\n", stderr);
        return 2;
    }
    // Rendering needs no display; the offscreen platform keeps it so on build machines.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kuv-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const struct {
        const char* name;
        int size;
    } outputs[] = {{"32x32.png", 32},
                   {"64x64.png", 64},
                   {"128x128.png", 128},
                   {"128x128@2x.png", 256},
                   {"256x256.png", 256}};
    for (const auto& o : outputs) {
        QImage image(o.size, o.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = out.filePath(QString::fromLatin1(o.name));
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "kuv-render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
