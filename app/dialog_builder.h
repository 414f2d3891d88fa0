// Dialogs built from templates: each control's kind, id, text, position and
// size in dialog units, and its radio group, as the system's own dialog
// templates give them. Handlers dispatch on the control ids; the id helpers
// do nothing (or answer empty) for an id that a template lacks.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QButtonGroup;

namespace vexa::app {

enum class ItemKind {
  kStatic,    // static text
  kEdit,      // one-line edit field, scrolling horizontally
  kButton,    // push button
  kGroupBox,  // group box (a frame with a title; holds no controls)
  kRadio,     // auto radio button
  kCheck,     // auto check box
  kListBox,   // list box with a vertical scroll bar
};

struct DialogItem {
  ItemKind kind;
  int id;
  const char* text;
  int x, y, cx, cy;  // dialog units
  int group;         // radio buttons of one group exclude each other; 0 none
};

struct DialogTemplate {
  const char* name;
  const char* title;  // null: no caption (a child dialog)
  int cx, cy;         // dialog units
  const char* face;
  int pointSize;
  std::vector<DialogItem> items;
};

// The dialog base units of a font, as the system defines them: the average
// width of the 52 Latin letters (rounded) and the line height. One
// horizontal dialog unit is a quarter of the width unit, one vertical unit
// an eighth of the height unit.
QSize DialogBaseUnits(const QFont& font);
QRect DialogUnitsToPixels(const QSize& base, int x, int y, int cx, int cy);

class BuiltDialog : public QWidget {
 public:
  BuiltDialog(const DialogTemplate& dialogTemplate, QWidget* parent);

  const char* TemplateName() const { return name_; }
  // The control of an id; nullptr when the template has none.
  QWidget* Item(int id) const;
  // The ids of the template, in its order.
  const std::vector<int>& ItemIds() const { return ids_; }

  // SetDlgItemText / GetDlgItemText (the text as UTF-8, cut at size - 1
  // bytes when size is given).
  void SetItemText(int id, const QString& text);
  void SetItemText(int id, const char* utf8) { SetItemText(id, QString::fromUtf8(utf8)); }
  QString ItemText(int id) const;
  std::string ItemTextUtf8(int id, size_t size) const;
  // CheckDlgButton / IsDlgButtonChecked.
  void CheckButton(int id, bool on);
  bool IsChecked(int id) const;

  // List boxes: LB_RESETCONTENT, LB_ADDSTRING and the items.
  void ClearList(int id);
  void AddListLine(int id, const QString& text);
  std::vector<QString> ListLines(int id) const;
  // The kind of a control; kStatic for an id the template lacks.
  ItemKind KindOf(int id) const;

  // Called with the control's id when a button, radio button or check box
  // is clicked (the command message).
  std::function<void(int id)> onCommand;

 private:
  const char* name_;
  std::vector<int> ids_;
  std::map<int, QWidget*> items_;
  std::map<int, ItemKind> kinds_;
  std::map<int, QButtonGroup*> groups_;  // by group number
};

}  // namespace vexa::app
