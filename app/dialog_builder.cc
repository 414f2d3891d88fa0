/*
 * Turns a dialog template into Qt widgets and gives access to them by control id. The constructor
 * scales each item from dialog units to pixels, creates the widget for its kind and records it
 * under its id. The text, check and list helpers then find the widget through Item() and act
 * according to its actual class. Clicks travel the other way, through the single onCommand handler
 * with the id as argument.
 */
#include "app/dialog_builder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace vexa::app {

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // (total / 26 + 1) / 2: the average of the 52 letters, rounded.
  return QSize((letters / 26 + 1) / 2, metrics.height());
}

// Multiplies before dividing so that the fraction is dropped only once: with a width unit of 7, 50
// units give 350 / 4 = 87 pixels, where dividing first would give 84.
QRect DialogUnitsToPixels(const QSize& base, int x, int y, int cx, int cy) {
  auto h = [&](int v) { return v * base.width() / 4; };
  auto v = [&](int u) { return u * base.height() / 8; };
  return QRect(h(x), v(y), h(cx), v(cy));
}

// Only the pointer to the template's name is kept, so that string must outlive the dialog. The
// widgets are children of the dialog, and Qt deletes them with it.
BuiltDialog::BuiltDialog(const DialogTemplate& t, QWidget* parent) : QWidget(parent), name_(t.name) {
  QFont font(QString::fromUtf8(t.face));
  font.setPointSize(t.pointSize);
  setFont(font);
  const QSize base = DialogBaseUnits(font);
  const QRect size = DialogUnitsToPixels(base, 0, 0, t.cx, t.cy);
  resize(size.width(), size.height());
  if (t.title != nullptr) setWindowTitle(QString::fromUtf8(t.title));
  for (const DialogItem& item : t.items) {
    const QString text = QString::fromUtf8(item.text != nullptr ? item.text : "");
    QWidget* w = nullptr;
    switch (item.kind) {
      case ItemKind::kStatic: {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = label;
        break;
      }
      case ItemKind::kEdit: w = new QLineEdit(text, this); break;
      case ItemKind::kButton: w = new QPushButton(text, this); break;
      case ItemKind::kGroupBox: {
        auto* box = new QGroupBox(text, this);
        // The controls drawn inside the box are its siblings, not its children. Letting the mouse
        // through and lowering the box keeps it from covering them or taking their clicks.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->lower();
        w = box;
        break;
      }
      case ItemKind::kRadio: w = new QRadioButton(text, this); break;
      case ItemKind::kCheck: w = new QCheckBox(text, this); break;
      case ItemKind::kListBox: {
        auto* list = new QListWidget(this);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        w = list;
        break;
      }
    }
    w->setGeometry(DialogUnitsToPixels(base, item.x, item.y, item.cx, item.cy));
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (item.kind == ItemKind::kRadio) {
        // Qt groups every radio button of one parent; the template's
        // groups are groups of their own.
        button->setAutoExclusive(false);
        if (item.group != 0) {
          // The reference points into the map, so the first button of a group number stores the
          // new group there and later ones find it. A radio button with group 0 joins none and
          // excludes nothing.
          QButtonGroup*& group = groups_[item.group];
          if (group == nullptr) group = new QButtonGroup(this);
          group->addButton(button, item.id);
        }
      }
      const int id = item.id;
      // The handler is looked up at click time, so it may be set after the dialog is built. The
      // clicked signal does not fire for setChecked, so CheckButton never runs the handler.
      QObject::connect(button, &QAbstractButton::clicked, this, [this, id] {
        if (onCommand) onCommand(id);
      });
    }
    ids_.push_back(item.id);
    // If a template repeats an id, ids_ lists it each time, but the maps keep only the last
    // control.
    items_[item.id] = w;
    kinds_[item.id] = item.kind;
  }
}

QWidget* BuiltDialog::Item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

// Radio buttons and check boxes are handled by the QAbstractButton branch. An unknown id gives a
// null widget, on which each cast fails, and a list box matches no branch; both leave things
// unchanged.
void BuiltDialog::SetItemText(int id, const QString& text) {
  QWidget* w = Item(id);
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
  else if (auto* box = qobject_cast<QGroupBox*>(w)) box->setTitle(text);
}

QString BuiltDialog::ItemText(int id) const {
  QWidget* w = Item(id);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  return QString();
}

std::string BuiltDialog::ItemTextUtf8(int id, size_t size) const {
  std::string text = ItemText(id).toStdString();
  // Leaves room for a terminating zero: size 5 keeps at most 4 bytes. The count is in bytes, not
  // characters, and size 0 means no cut.
  if (size > 0 && text.size() > size - 1) text.resize(size - 1);
  return text;
}

void BuiltDialog::CheckButton(int id, bool on) {
  auto* button = qobject_cast<QAbstractButton*>(Item(id));
  if (button == nullptr) return;
  QButtonGroup* group = button->group();
  if (group != nullptr && !on && button->isChecked()) {
    // An exclusive group keeps one button checked; to show none, let go of
    // the exclusion for the change.
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
    return;
  }
  // Checking a button in an exclusive group makes Qt uncheck the one that was checked before.
  button->setChecked(on);
}

void BuiltDialog::ClearList(int id) {
  if (auto* list = qobject_cast<QListWidget*>(Item(id))) list->clear();
}

void BuiltDialog::AddListLine(int id, const QString& text) {
  if (auto* list = qobject_cast<QListWidget*>(Item(id))) list->addItem(text);
}

std::vector<QString> BuiltDialog::ListLines(int id) const {
  std::vector<QString> lines;
  if (auto* list = qobject_cast<QListWidget*>(Item(id)))
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text());
  return lines;
}

ItemKind BuiltDialog::KindOf(int id) const {
  auto it = kinds_.find(id);
  return it == kinds_.end() ? ItemKind::kStatic : it->second;
}

bool BuiltDialog::IsChecked(int id) const {
  auto* button = qobject_cast<QAbstractButton*>(Item(id));
  return button != nullptr && button->isChecked();
}

}  // namespace vexa::app
