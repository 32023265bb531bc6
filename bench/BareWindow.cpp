// The reference of bench/first-window-bench.sh: a bare Qt window of the app's size that paints
// one colour, and nothing else.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class Plain : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x0b, 0x11, 0x1e)); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Plain window;
  window.resize(375, 667);
  window.show();
  return QApplication::exec();
}
