#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");

    QMainWindow window;
    window.setWindowTitle("Mornex");
    auto* split = new QSplitter(Qt::Horizontal, &window);
    for (const char* name : {"sidebar", "articles", "reader"}) {
        auto* pane = new QLabel(split);
        pane->setObjectName(name);
        split->addWidget(pane);
    }
    split->setSizes({240, 360, 566});
    window.setCentralWidget(split);
    window.setMinimumSize(1166, 640);
    window.show();
    return app.exec();
}
