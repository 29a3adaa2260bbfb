#include "ui/PropertyDialog.h"

#include <gst/gst.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gst/GstPtr.h"

using media::GstPtr;
using media::NewRef;

namespace {

// The element whose settings the pages show: the device's source, also inside a bin.
GstPtr<GstElement> SettingsElement(GstElement* element) {
    if (!GST_IS_BIN(element)) return NewRef(element);
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    GstPtr<GstElement> source;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
        source = NewRef(GST_ELEMENT(g_value_get_object(&item)));
    g_value_unset(&item);
    gst_iterator_free(it);
    return source ? std::move(source) : NewRef(element);
}

bool Changeable(const GParamSpec* spec, GstState state) {
    if (!(spec->flags & G_PARAM_WRITABLE) || (spec->flags & G_PARAM_CONSTRUCT_ONLY)) return false;
    if ((spec->flags & GST_PARAM_MUTABLE_READY) && state > GST_STATE_READY) return false;
    if ((spec->flags & GST_PARAM_MUTABLE_PAUSED) && state > GST_STATE_PAUSED) return false;
    return true;
}

// One row of the page: an editor for a property and how to write its value back.
struct Row {
    QWidget* editor = nullptr;
    std::function<void()> apply;  // writes the edited value when it changed
    bool editable = true;         // false: the value has no text form to edit
};

Row BoolRow(GObject* object, GParamSpec* spec, const GValue& value) {
    auto* box = new QCheckBox;
    const bool initial = g_value_get_boolean(&value);
    box->setChecked(initial);
    return {box, [=] {
                if (box->isChecked() != initial)
                    g_object_set(object, spec->name, box->isChecked() ? TRUE : FALSE, nullptr);
            }};
}

Row EnumRow(GObject* object, GParamSpec* spec, const GValue& value) {
    auto* combo = new QComboBox;
    GEnumClass* enums = G_PARAM_SPEC_ENUM(spec)->enum_class;
    const int initial = g_value_get_enum(&value);
    for (guint i = 0; i < enums->n_values; ++i) {
        combo->addItem(QString::fromUtf8(enums->values[i].value_nick), enums->values[i].value);
        if (enums->values[i].value == initial) combo->setCurrentIndex(static_cast<int>(i));
    }
    return {combo, [=] {
                const int chosen = combo->currentData().toInt();
                if (chosen != initial) g_object_set(object, spec->name, chosen, nullptr);
            }};
}

// Any other value that has a text form: edited as that text, checked against the property's
// range before it is written.
Row TextRow(GObject* object, GParamSpec* spec, const GValue& value) {
    GstPtr<gchar> text(gst_value_serialize(&value));
    auto* edit = new QLineEdit(QString::fromUtf8(text ? text.get() : ""));
    const QString initial = edit->text();
    return {edit,
            [=] {
                if (edit->text() == initial) return;
                GValue parsed = G_VALUE_INIT;
                g_value_init(&parsed, spec->value_type);
                const QByteArray utf8 = edit->text().toUtf8();
                if (gst_value_deserialize(&parsed, utf8.constData()) &&
                    !g_param_value_validate(spec, &parsed))
                    g_object_set_property(object, spec->name, &parsed);
                g_value_unset(&parsed);
            },
            text != nullptr};
}

Row MakeRow(GObject* object, GParamSpec* spec, GstState state) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    g_object_get_property(object, spec->name, &value);
    Row row;
    if (G_IS_PARAM_SPEC_BOOLEAN(spec))
        row = BoolRow(object, spec, value);
    else if (G_IS_PARAM_SPEC_ENUM(spec))
        row = EnumRow(object, spec, value);
    else
        row = TextRow(object, spec, value);
    g_value_unset(&value);
    row.editor->setObjectName(QString::fromUtf8(spec->name));
    row.editor->setToolTip(QString::fromUtf8(g_param_spec_get_blurb(spec)));
    row.editor->setEnabled(row.editable && Changeable(spec, state));
    return row;
}

QWidget* Page(GstElement* element, std::vector<Row>* rows) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    GstState state = GST_STATE_NULL;
    gst_element_get_state(element, &state, nullptr, 0);
    guint count = 0;
    GstPtr<GParamSpec*> specs(g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count));
    for (guint i = 0; i < count; ++i) {
        GParamSpec* spec = specs.get()[i];
        if (!(spec->flags & G_PARAM_READABLE) || spec->owner_type == GST_TYPE_OBJECT) continue;
        Row row = MakeRow(G_OBJECT(element), spec, state);
        form->addRow(QString::fromUtf8(spec->name), row.editor);
        rows->push_back(std::move(row));
    }
    return page;
}

void PlaceAbove(QDialog* dialog, WindowHandle parent, std::unique_ptr<QWindow>* foreign) {
    if (parent == 0) return;
    if (QWidget* owner = QWidget::find(static_cast<WId>(parent))) {
        dialog->setParent(owner, dialog->windowFlags());
        return;
    }
    foreign->reset(QWindow::fromWinId(static_cast<WId>(parent)));
    dialog->winId();  // makes the native window the transient parent attaches to
    if (*foreign && dialog->windowHandle())
        dialog->windowHandle()->setTransientParent(foreign->get());
}

}  // namespace

bool ShowPropertyDialog(WindowHandle parent, const QString& caption, GstElement* device) {
    if (device == nullptr) return false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    GstPtr<GstElement> element = SettingsElement(device);

    QDialog dialog;
    std::unique_ptr<QWindow> foreign;
    PlaceAbove(&dialog, parent, &foreign);
    dialog.setWindowTitle(caption);
    std::vector<Row> rows;
    auto* scroll = new QScrollArea;
    scroll->setWidget(Page(element.get(), &rows));
    scroll->setWidgetResizable(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    dialog.resize(420, 360);
    if (dialog.exec() == QDialog::Accepted)
        for (Row& row : rows)
            if (row.editor->isEnabled()) row.apply();
    return true;
}
