/*
 * Runs a two-page disk recovery wizard. The first page lists drives and disk images with their
 * details. The second page runs a background scan and lists the files found, by type, for ticking
 * and saving. The constructor builds both pages and the picture buttons, connects the ScanWorker's
 * signals to the slots that update counts, progress and notes, and loads the options; Next opens
 * the chosen disk, and FillTypeList resets every per-scan value before it starts the worker. When
 * free space is searched, deleted files that the file systems still name are merged into the
 * lists, and found files with the same starting bytes are hidden behind them. saveFlow gathers the
 * ticked work, picks and checks an output folder, and hands reading and writing to the copy
 * window, whose outcome callback writes an optional report and ends in finishSave.
 */
#include "recovery/ui/main_frm.h"

#include "disk/drive_details.h"
#include "disk/folder_location.h"
#include "disk/process_reader/process_sector_reader.h"
#include "help/about/splash_frm.h"
#include "recovery/dfxml_report.h"
#include "recovery/format_size.h"
#include "recovery/output_guard.h"
#include "recovery/ui/file_type_model.h"
#include "recovery/ui/found_files_model.h"
#include "recovery/ui/preview_frm.h"
#include "recovery/ui/process_frm.h"
#include "recovery/ui/product_palette.h"
#include "recovery/ui/prompter.h"
#include "recovery/ui/scan_worker.h"
#include "recovery/ui/settings_frm.h"
#include "recovery/undelete.h"
#include "skin/browse_for_folder.h"
#include "skin/cool_form.h"
#include "skin/ez_rgn_btn.h"
#include "skin/frame_outline.h"
#include "skin/hs_skin_btn.h"
#include "skin/skin_art.h"
#include "skin/skin_label.h"
#include "skin/skin_layout.h"
#include "update/updater/updater_resource.h"
#include "update/wizard/web_update_wizard.h"
#include "viewer/debug_log.h"
#include "viewer/sector_viewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <set>

#include <unistd.h>

namespace {

using ProductPalette::kInk;
using ProductPalette::kMuted;

// Thin wrapper over MakeSkinLabel; its only addition is the default colour, the product ink. The
// size and bold flag are passed on unchanged.
QLabel* MakeLabel(QWidget* parent, const QString& text, int px, bool bold, QColor colour = kInk) {
  return MakeSkinLabel(parent, text, px, bold, colour);
}

// Every skin button made here is 25 px tall; only the width differs from caller to caller.
THSSkinBtn* MakeButton(QWidget* parent, const QString& caption, int width) {
  auto* b = new THSSkinBtn(parent);
  b->setCaption(caption);
  b->resize(width, 25);
  return b;
}

// Shared set-up for both list views on the scan page: whole-row single selection, no tree indent,
// no editing, and fixed headers that cannot be clicked. lvFound turns header clicks back on
// afterwards so that it can sort.
void SetUpListView(QTreeView* view) {
  KeepFrameOutline(view);
  view->setRootIsDecorated(false);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setUniformRowHeights(true);
  view->header()->setSectionsClickable(false);
  view->header()->setSectionsMovable(false);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

}  // namespace

// rows_ starts as an empty shared table, so it is never null before the first scan; FillTypeList
// replaces it with a fresh one for each scan.
TmainFrm::TmainFrm(MainFrmServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), rows_(std::make_shared<FoundTypeRows>()) {
  setObjectName(QStringLiteral("mainFrm"));
  setWindowTitle(QStringLiteral("Trawlex Recovery"));
  setFixedSize(SkinLayout::kMainFaceSize);
  cfSkin = new TCoolForm(this);
  cfSkin->setPicture(SkinArt::mainFace());

  pcWizard = new QStackedWidget(this);
  // The page stack fills the skin's page area, inset by 2 px on every side.
  pcWizard->setGeometry(SkinLayout::kMainPagePlace.adjusted(2, 2, -2, -2));
  pcWizard->setPalette(ProductPalette::page());
  pcWizard->setAutoFillBackground(true);
  tsListDisk = new QWidget(pcWizard);
  tsScan = new QWidget(pcWizard);
  // Page order matters: index 0 is the drive page and index 1 is the scan page. erbNextClick and
  // erbPreviousClick compare currentIndex() with 0.
  pcWizard->addWidget(tsListDisk);
  pcWizard->addWidget(tsScan);
  buildDrivePage();
  buildScanPage();
  buildRegionButtons();

  BrowseFolder = new TBrowseForFolder(this);
  BrowseFolder->setCaption(QStringLiteral("Select Folder"));
  BrowseFolder->setStatusText(QStringLiteral("Plase select folder"));
  // A chooser supplied through the services replaces the folder dialog's own way of picking a
  // folder.
  if (services_.chooser) BrowseFolder->setChooser(std::move(services_.chooser));

  scanWorker_ = new ScanWorker(this);
  // The worker reports through signals. currentSector feeds the Current Sector field and the rate
  // line, and chunkDone moves the progress bar, counted in the chunk units that scanStarted sets.
  connect(scanWorker_, &ScanWorker::freeSpaceFound, this, &TmainFrm::freeSpaceFound);
  connect(scanWorker_, &ScanWorker::deletedFilesChecked, this, &TmainFrm::deletedFilesChecked);
  connect(scanWorker_, &ScanWorker::scanStarted, this, &TmainFrm::scanStarted);
  connect(scanWorker_, &ScanWorker::currentSector, this, [this](qulonglong lba) {
    edLBA->setText(QString::number(lba));
    // showScanRate throttles itself, so calling it for every reported sector only redraws the note
    // at most four times a second.
    showScanRate(lba);
  });
  connect(scanWorker_, &ScanWorker::chunkDone, this,
          [this](qulonglong chunk, qulonglong) { gProgress->setValue(static_cast<int>(chunk)); });
  connect(scanWorker_, &ScanWorker::countsChanged, this, &TmainFrm::countsChanged);
  connect(scanWorker_, &ScanWorker::scanEnded, this, &TmainFrm::scanEnded);

  if (!services_.identify) {
    // With no identify source injected, the window makes its own from the drive table's sysfs root
    // and keeps it alive in ownIdentify_; services_.identify only points at it.
    ownIdentify_ = PlatformIdentifySource(services_.table->SysfsRoot());
    services_.identify = ownIdentify_.get();
  }
  // Start-up: options, no disk chosen, tabs hidden (the page control has none).
  options_ = LoadOptions(*services_.options, services_.folders);
  // -1 means no drive is chosen; erbNextClick and viewChosenDrive both test for a negative number.
  currentDisk_.SetDriveNumber(-1);
  // Centres the fixed-size window on the primary screen's available area; with no primary screen,
  // the window keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TmainFrm::~TmainFrm() {
  // Waits for the scan thread to end before the members it reports to are destroyed.
  scanWorker_->stopAndWait();
}

void TmainFrm::buildDrivePage() {
  MakeLabel(tsListDisk, QStringLiteral("Please select a drive from where to restore the files"), 14,
            true)
      ->move(20, 16);
  lvAvailableDisk = new QTreeWidget(tsListDisk);
  lvAvailableDisk->setObjectName(QStringLiteral("lvAvailableDisk"));
  lvAvailableDisk->setHeaderLabels({QStringLiteral("Available Drive")});
  lvAvailableDisk->setRootIsDecorated(false);
  lvAvailableDisk->header()->setSectionsClickable(false);
  lvAvailableDisk->setGeometry(20, 48, 270, 220);
  KeepFrameOutline(lvAvailableDisk);
  // The drive list's context menu holds two actions, Debug Log here and View Sectors added at the
  // end of this method.
  lvAvailableDisk->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* showLog = new QAction(QStringLiteral("Debug Log"), lvAvailableDisk);
  lvAvailableDisk->addAction(showLog);
  connect(showLog, &QAction::triggered, this, [this] {
    // Does nothing until a debug log window has been set in debugFrm_.
    if (!debugFrm_) return;
    debugFrm_->show();
    debugFrm_->raise();
  });
  connect(lvAvailableDisk, &QTreeWidget::itemSelectionChanged, this,
          &TmainFrm::lvAvailableDiskClick);
  // Enter or a double click on a drive row is Next.
  connect(lvAvailableDisk, &QTreeWidget::itemActivated, this, [this] {
    // Guarded like the Alt+N shortcut: once a scan has started and Next is hidden, activating a
    // row does nothing.
    if (erbNext->isVisible() && erbNext->isEnabled()) erbNextClick();
  });

  const QString captions[] = {QStringLiteral("Drive type:"), QStringLiteral("Drive model:"),
                              QStringLiteral("Physical ID:"), QStringLiteral("Bytes per sector:"),
                              QStringLiteral("Capacity:")};
  // Captions and the members that receive their value labels are paired by index; showDriveDetails
  // fills the same five labels in the same order.
  QLabel** values[] = {&lblDriveType, &lblDriveModel, &lblPhysicalId, &lblBytesPerSector,
                       &lblCapacity};
  // Rows are 26 px apart starting at y = 52, which gives 52, 78, 104, 130 and 156.
  int y = 52;
  for (int i = 0; i < 5; ++i) {
    MakeLabel(tsListDisk, captions[i], 12, false, kMuted)->move(306, y);
    *values[i] = MakeLabel(tsListDisk, QStringLiteral("N/A"), 12, true);
    (*values[i])->setGeometry(420, y, 176, 18);
    y += 26;
  }
  btnRefresh = MakeButton(tsListDisk, QStringLiteral("Refresh"), 88);
  btnRefresh->move(20, 282);
  connect(btnRefresh, &THSSkinBtn::clicked, this, &TmainFrm::btnRefreshClick);
  btnAddImage = MakeButton(tsListDisk, QStringLiteral("Add Image..."), 110);
  btnAddImage->move(116, 282);
  connect(btnAddImage, &THSSkinBtn::clicked, this, &TmainFrm::btnAddImageClick);
  spRecover = new QPushButton(QStringLiteral("Recover"), tsListDisk);
  spRecover->setFlat(true);
  spRecover->setGeometry(500, 282, 80, 25);
  // Hidden from the start; its handler reads the first chunk of drive 0 and opens the sector
  // viewer at sector 0.
  spRecover->hide();
  connect(spRecover, &QPushButton::clicked, this, &TmainFrm::spRecoverClick);

  // Looking at a disk's sectors before scanning it: the list's context menu.
  lvAvailableDisk->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Leads to viewChosenDrive, which does nothing without a viewer window or a chosen drive.
  auto* view = new QAction(QStringLiteral("View Sectors..."), lvAvailableDisk);
  lvAvailableDisk->addAction(view);
  connect(view, &QAction::triggered, this, &TmainFrm::viewChosenDrive);
}

void TmainFrm::buildScanPage() {
  typeModel_ = new FileTypeModel(this);
  lvSelectedFileType = new QTreeView(tsScan);
  lvSelectedFileType->setObjectName(QStringLiteral("lvSelectedFileType"));
  lvSelectedFileType->setModel(typeModel_);
  SetUpListView(lvSelectedFileType);
  lvSelectedFileType->setGeometry(16, 10, 150, 168);
  lvSelectedFileType->setColumnWidth(0, 120);
  // Through eventFilter, Return or Enter on the type list lists that type's files, just as a click
  // does.
  lvSelectedFileType->installEventFilter(this);
  connect(lvSelectedFileType, &QTreeView::clicked, this, &TmainFrm::lvSelectedFileTypeClick);
  // A click and a double click both list the files of the current type.
  connect(lvSelectedFileType, &QTreeView::doubleClicked, this, &TmainFrm::lvSelectedFileTypeClick);
  // The keyboard as the mouse: moving to a type lists its files, and ticking the type
  // shown (Space) ticks its files.
  connect(lvSelectedFileType->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // The shownTypeRow_ test avoids listing again a type that is already shown, such as
            // one that a click has just listed.
            if (current.isValid() && current.row() != shownTypeRow_) lvSelectedFileTypeClick();
          });
  // A type's tick is its files' tick, those listed by their names included, shown or not.
  connect(typeModel_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
            // Changes that do not include the check state leave the found files alone.
            if (!roles.contains(Qt::CheckStateRole)) return;
            for (int row = first.row(); row <= last.row(); ++row) {
              // For the type being shown, every listed file follows the tick. For any other type,
              // only the deleted files it lists by name follow, through setNamedChecked.
              if (row == shownTypeRow_)
                foundModel_->setAllChecked(typeModel_->isChecked(row));
              else
                foundModel_->setNamedChecked(row, typeModel_->isChecked(row));
            }
          });

  chkFoundTypesOnly = new QCheckBox(QStringLiteral("Show found types only"), tsScan);
  chkFoundTypesOnly->setGeometry(14, 180, 162, 20);
  QFont small = chkFoundTypesOnly->font();
  small.setPixelSize(11);
  chkFoundTypesOnly->setFont(small);
  // Re-runs the hiding of empty type rows whenever the box is toggled.
  connect(chkFoundTypesOnly, &QCheckBox::toggled, this, &TmainFrm::applyFoundTypesOnly);

  foundModel_ = new FoundFilesModel(this);
  edNameFilter = new QLineEdit(tsScan);
  edNameFilter->setObjectName(QStringLiteral("edNameFilter"));
  edNameFilter->setPlaceholderText(QStringLiteral("Filter names"));
  edNameFilter->setClearButtonEnabled(true);
  edNameFilter->setGeometry(176, 10, 416, 22);
  connect(edNameFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The filter changes which rows the model exposes, so the Files listed count is read again
    // from rowCount after every edit.
    foundModel_->setNameFilter(text);
    lblFoundFile->setText(QString::number(foundModel_->rowCount()));
  });
  lvFound = new QTreeView(tsScan);
  lvFound->setObjectName(QStringLiteral("lvFound"));
  lvFound->setModel(foundModel_);
  SetUpListView(lvFound);
  lvFound->setGeometry(176, 36, 416, 164);
  // Name takes the spare width (never under 145 px) and loses the middle of a long name,
  // never its extension; the headers sort.
  lvFound->setTextElideMode(Qt::ElideMiddle);
  lvFound->header()->setMinimumSectionSize(60);
  lvFound->header()->setStretchLastSection(false);
  // Only column 0 stretches; lvSelectedFileTypeClick sets the fixed widths of the other columns
  // each time a type is listed.
  lvFound->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // The list starts sorted on column 2, the LBA column, ascending.
  lvFound->header()->setSortIndicator(2, Qt::AscendingOrder);
  lvFound->header()->setSectionsClickable(true);
  lvFound->setSortingEnabled(true);
  // Any change of ticks refreshes the total size shown under the list.
  connect(foundModel_, &FoundFilesModel::checksChanged, this, &TmainFrm::showTickedSize);
  // Selecting a found file previews it, read in the background.
  previewFrm_ = new TpreviewFrm(this);
  connect(lvFound->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Skips an index that lies outside the model, for instance one left behind after the
            // filter removed rows.
            if (!current.isValid() || current.row() >= foundModel_->rowCount()) return;
            // Deleted files named by a file system are previewed from their own record. Found
            // files are previewed from their entry together with the free-space search, which is
            // null when the whole disk was scanned.
            if (foundModel_->isNamed(current.row()))
              previewFrm_->showNamed(*services_.table, currentDisk_.DriveNumber(),
                                     foundModel_->namedFile(current.row()));
            else
              previewFrm_->showFile(*services_.table, currentDisk_.DriveNumber(),
                                    foundModel_->file(current.row()), freeSpace_);
          });
  lvFound->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* viewFile = new QAction(QStringLiteral("View First Sector..."), lvFound);
  lvFound->addAction(viewFile);
  connect(viewFile, &QAction::triggered, this, [this] {
    // Acts on the current row only; with no current row the action does nothing.
    if (lvFound->currentIndex().isValid()) viewFoundFile(lvFound->currentIndex().row());
  });

  // A single status line that is shared by the rate display, the free-space notes, the end of a
  // scan and the summary of a save, each overwriting the last.
  lblScanNote = MakeLabel(tsScan, QString(), 11, false, kMuted);
  lblScanNote->setGeometry(16, 202, 300, 16);
  lblTickedSize = MakeLabel(tsScan, QString(), 11, false, kMuted);
  lblTickedSize->setGeometry(320, 202, 150, 16);
  lblTickedSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  MakeLabel(tsScan, QStringLiteral("Files listed:"), 11, false, kMuted)
      ->setGeometry(476, 202, 70, 16);
  lblFoundFile = MakeLabel(tsScan, QStringLiteral("0"), 11, true);
  lblFoundFile->setGeometry(548, 202, 44, 16);
  lblFoundFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  const QString captions[] = {QStringLiteral("Total Sectors:"), QStringLiteral("Curent Sector:"),
                              QStringLiteral("Found File:")};
  // The three read-only fields sit at x = 16, 158 and 300. That puts Progress at x = 442 and
  // leaves the bar 592 - 442 = 150 px wide.
  QLineEdit** edits[] = {&edLastSector, &edLBA, &edFoundFile};
  int x = 16;
  for (int i = 0; i < 3; ++i) {
    MakeLabel(tsScan, captions[i], 11, false, kMuted)->move(x, 222);
    *edits[i] = new QLineEdit(QStringLiteral("0"), tsScan);
    (*edits[i])->setReadOnly(true);
    (*edits[i])->setGeometry(x, 238, 130, 24);
    x += 142;
  }
  MakeLabel(tsScan, QStringLiteral("Progress:"), 11, false, kMuted)->move(x, 222);
  gProgress = new QProgressBar(tsScan);
  gProgress->setGeometry(x, 240, 592 - x, 20);
  // A range of 0 to 1 shows an empty bar rather than Qt's busy indicator (range 0 to 0) until
  // scanStarted sets the real chunk count.
  gProgress->setRange(0, 1);
  gProgress->setValue(0);
  // Shown only while the files listed come from the free space of the file systems.
  lblFreeSpace = MakeLabel(tsScan, QString(), 11, false, kMuted);
  lblFreeSpace->setObjectName(QStringLiteral("lblFreeSpace"));
  lblFreeSpace->setGeometry(16, 265, 576, 16);
  lblFreeSpace->hide();

  // The five buttons are 100 px wide and 108 px apart, at x = 16, 124, 232, 340 and 448.
  THSSkinBtn** buttons[] = {&sbStop, &sbRecover, &btnSelectAll, &btnSelectNone, &btnBrowse};
  const QString names[] = {QStringLiteral("Stop Scan"), QStringLiteral("Save Files"),
                           QStringLiteral("Select All"), QStringLiteral("Select None"),
                           QStringLiteral("Browse...")};
  x = 16;
  for (int i = 0; i < 5; ++i) {
    *buttons[i] = MakeButton(tsScan, names[i], 100);
    (*buttons[i])->move(x, 284);
    x += 108;
  }
  connect(sbStop, &THSSkinBtn::clicked, this, &TmainFrm::sbStopClick);
  connect(sbRecover, &THSSkinBtn::clicked, this, &TmainFrm::sbRecoverClick);
  connect(btnSelectAll, &THSSkinBtn::clicked, this, &TmainFrm::btnSelectAllClick);
  connect(btnSelectNone, &THSSkinBtn::clicked, this, &TmainFrm::btnSelectNoneClick);
  connect(btnBrowse, &THSSkinBtn::clicked, this, &TmainFrm::btnBrowseClick);
}

void TmainFrm::buildRegionButtons() {
  using SkinLayout::RegionButton;
  // Each region button gets its picture and hit region from SkinArt and is connected to one member
  // slot.
  auto make = [this](RegionButton which, void (TmainFrm::*handler)()) {
    auto* b = new TEzRgnBtn(this);
    SkinArt::setUpRegionButton(b, which);
    connect(b, &TEzRgnBtn::clicked, this, handler);
    return b;
  };
  erbNext = make(RegionButton::Next, &TmainFrm::erbNextClick);
  btnRestart = make(RegionButton::Restart, &TmainFrm::btnRestartClick);
  erbPrevious = make(RegionButton::Previous, &TmainFrm::erbPreviousClick);
  erbExit = make(RegionButton::Exit, &TmainFrm::erbExitClick);
  EzRgnBtn4 = make(RegionButton::Settings, &TmainFrm::EzRgnBtn4Click);
  btnHelp = make(RegionButton::Help, &TmainFrm::btnHelpClick);
  // The picture buttons carry their words in the picture: these give them names and keys.
  erbNext->setToolTip(QStringLiteral("Next (Alt+N)"));
  erbPrevious->setToolTip(QStringLiteral("Previous (Alt+P)"));
  btnRestart->setToolTip(QStringLiteral("Restart"));
  erbExit->setToolTip(QStringLiteral("Exit"));
  EzRgnBtn4->setToolTip(QStringLiteral("Settings"));
  btnHelp->setToolTip(QStringLiteral("Help"));
  for (auto [button, key] :
       {std::pair{erbNext, Qt::ALT | Qt::Key_N}, std::pair{erbPrevious, Qt::ALT | Qt::Key_P}}) {
    // Both shortcuts belong to the whole window, not to the button they press.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, button, [b = button] {
      // A shortcut only clicks a button that is visible and enabled, so Alt+N does nothing once
      // Next is hidden and Alt+P does nothing while Previous is disabled.
      if (b->isVisible() && b->isEnabled()) b->click();
    });
  }
  // At start-up the drive page shows Next, Restart is hidden until a scan starts, and Previous
  // stays disabled.
  btnRestart->hide();
  erbPrevious->setEnabled(false);
  // The help button's menu.
  PopupAboutus = new QMenu(this);
  mnu_Help = PopupAboutus->addAction(SkinArt::menuIcon(SkinArt::MenuPicture::Help),
                                     QStringLiteral("&Help"), this, &TmainFrm::mnu_HelpClick);
  mnu_HomePage =
      PopupAboutus->addAction(SkinArt::menuIcon(SkinArt::MenuPicture::HomePage),
                              QStringLiteral("Home Page"), this, &TmainFrm::mnu_HomePageClick);
  PopupAboutus->addSeparator();
  mnuLiveUpdate = PopupAboutus->addAction(SkinArt::menuIcon(SkinArt::MenuPicture::LiveUpdate),
                                          QStringLiteral("Live Update..."), this,
                                          &TmainFrm::mnuLiveUpdateClick);
  PopupAboutus->addSeparator();
  mnu_About = PopupAboutus->addAction(QStringLiteral("About... "), this, &TmainFrm::mnu_AboutClick);

  // Start-up values: the web site, and the update engine's address and temporary folder.
  webSiteURL_ = QStringLiteral(TRAWLEX_WEB_SITE_HOST);
  webUpdate_ = std::make_unique<trawlex::update::TWebUpdate>();
  // Sets the update engine's start-up values from the program folder.
  trawlex::update::ApplyMainWindowValues(*webUpdate_, services_.folders.program_folder);
  // What an update run shows or starts goes through this window.
  auto& hooks = webUpdate_->Hooks;
  hooks.Information = [this](const std::string& text) {
    // Every dialog hook shows over activeModal(), so a message raised while the update wizard is
    // open sits above the wizard rather than behind it.
    services_.prompter->information(activeModal(), QString::fromStdString(text));
  };
  hooks.AskYesNo = [this](const std::string& text) {
    // Yes is choice 0; any other result counts as No.
    return services_.prompter->choose(activeModal(), QString::fromStdString(text),
                                      {QStringLiteral("Yes"), QStringLiteral("No")}) == 0;
  };
  hooks.ShowHtmlDialog = [this](const std::string& url, std::string*) {
    // HTML dialogs are not drawn here: the address is handed to the desktop through OpenLink, and
    // the hook always reports success.
    OpenLink(activeModal(), QString::fromStdString(url));
    return true;
  };
  hooks.StartProgram = [](const std::vector<std::string>& argv, std::string* err) {
    QStringList args;
    // argv[0] is the program and the remaining entries are its arguments, in order.
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    if (!argv.empty() && QProcess::startDetached(QString::fromStdString(argv[0]), args))
      return true;
    // On failure the error names the program in quotes; an empty argv gives empty quotes.
    if (err) *err = "\"" + (argv.empty() ? std::string() : argv[0]) + "\" cannot be started";
    return false;
  };
  hooks.OpenURL = [this](const std::string& url) {
    // Also reports success whether or not a program opened the address, because OpenLink itself
    // offers to copy it.
    OpenLink(activeModal(), QString::fromStdString(url));
    return true;
  };
  hooks.ShowTextDialog = [this](const trawlex::update::TextDialogContent& content) {
    return ShowUpdateTextDialog(activeModal(), content);
  };
  webUpdate_->UpdaterResource = trawlex::update::UpdaterResource();
  // Once the updater runs, the program ends so that its files can be replaced.
  webUpdate_->OnAppDoClose = [this](trawlex::update::TWebUpdate&) {
    // Closing first runs closeEvent, which stops any scan and saves the options, before the event
    // loop is asked to quit.
    close();
    QCoreApplication::quit();
  };
  webUpdateWizard_ = std::make_unique<TWebUpdateWizard>();
  webUpdateWizard_->WebUpdate = webUpdate_.get();
  webUpdateWizard_->Caption = QStringLiteral("Live Update");
  webUpdateWizard_->Position = TPosition::poScreenCenter;
  // The wizard's own messages go through the same prompter, over whichever owner the wizard passes
  // in.
  webUpdateWizard_->Information = [this](QWidget* owner, const QString& text) {
    services_.prompter->information(owner, text);
  };
}

// Returns the application's active modal dialog if there is one, otherwise this window; the update
// hooks use it as the owner of their dialogs.
QWidget* TmainFrm::activeModal() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal ? modal : this;
}

void TmainFrm::setDebugMode(bool on) {
  // The menu entry exists exactly when debug mode is on, so a call with the current state returns
  // at once.
  if (on == (mnuDebugLog != nullptr)) return;
  if (!on) {
    // Deleting the action also removes it from the help menu.
    delete mnuDebugLog;
    mnuDebugLog = nullptr;
    return;
  }
  mnuDebugLog = new QAction(QStringLiteral("Debug Log"), PopupAboutus);
  PopupAboutus->addAction(mnuDebugLog);
  connect(mnuDebugLog, &QAction::triggered, this, [this] {
    if (!debugFrm_) return;
    debugFrm_->show();
    debugFrm_->raise();
  });
}

bool TmainFrm::isScanning() const {
  return scanWorker_->isRunning();
}

bool TmainFrm::isContentEnabled() const {
  return pcWizard->isEnabled();
}

// Falls back to "drive N" for a number the table does not find.
QString TmainFrm::driveName(int drive) const {
  const DriveEntry* entry = services_.table->Find(drive);
  return entry ? QString::fromStdString(entry->path) : QStringLiteral("drive %1").arg(drive);
}

// ---- the drive page --------------------------------------------------------------------------

void TmainFrm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // FormShow runs only on the first show, so showing the window again does not refresh the list or
  // reset the choice.
  if (!shownOnce_) {
    shownOnce_ = true;
    FormShow();
  }
}

void TmainFrm::FormShow() {
  // Refreshing first fills driveRows_, which the choice of a first row below depends on.
  btnRefreshClick();
  // The first disk image (one named on the command line), else the first drive that can
  // be read, else the first row.
  int first = driveRows_.empty() ? -1 : 0;
  auto isImage = [this](const DriveRow& row) {
    const DriveEntry* entry = services_.table->Find(row.disk.DriveNumber());
    return entry && entry->is_image;
  };
  const auto image = std::find_if(driveRows_.begin(), driveRows_.end(), isImage);
  // Example: with rows [unreadable, readable, image] the image wins and row 2 is chosen. With
  // [unreadable, readable], row 1 is chosen. When all rows are unreadable, row 0 is chosen, and
  // with no rows nothing is chosen (-1).
  const auto readable = std::find_if(driveRows_.begin(), driveRows_.end(),
                                     [](const DriveRow& row) { return row.Readable(); });
  if (image != driveRows_.end())
    first = static_cast<int>(image - driveRows_.begin());
  else if (readable != driveRows_.end())
    first = static_cast<int>(readable - driveRows_.begin());
  // Selecting the row emits itemSelectionChanged, and lvAvailableDiskClick makes that row's disk
  // the current one.
  if (first >= 0) lvAvailableDisk->setCurrentItem(lvAvailableDisk->topLevelItem(first));
  pcWizard->setCurrentWidget(tsListDisk);
  actInitialExecute();
}

void TmainFrm::btnRefreshClick() {
  // The table is refreshed before enumeration, so newly attached drives and registered images are
  // listed.
  services_.table->Refresh();
  driveRows_ = EnumerateDrives(*services_.table, *services_.identify);
  // Signals stay blocked while the list is cleared and refilled, so lvAvailableDiskClick never
  // runs against rows that driveRows_ no longer matches.
  const QSignalBlocker block(lvAvailableDisk);
  lvAvailableDisk->clear();
  for (const DriveRow& row : driveRows_) {
    // A disk image is shown as one, by its file name.
    const DriveEntry* entry = services_.table->Find(row.disk.DriveNumber());
    const QString caption = entry && entry->is_image ? QStringLiteral("[Disk Image] ") +
                                                           QString::fromStdString(entry->name)
                                                     : QString::fromStdString(row.caption);
    auto* item = new QTreeWidgetItem({caption});
    // The tooltip holds the row's full path, which the caption may not show.
    item->setToolTip(0, QString::fromStdString(row.path));
    lvAvailableDisk->addTopLevelItem(item);
  }
  // Until a row is chosen again, no disk is current.
  currentDisk_ = DiskInfo{};
  // With no row chosen, every detail label reads N/A.
  showDriveDetails(-1);
}

void TmainFrm::lvAvailableDiskClick() {
  // indexOfTopLevelItem gives -1 when there is no current item; that value and any row beyond
  // driveRows_ are ignored.
  const int row = lvAvailableDisk->indexOfTopLevelItem(lvAvailableDisk->currentItem());
  if (row < 0 || row >= static_cast<int>(driveRows_.size())) return;
  currentDisk_ = driveRows_[static_cast<std::size_t>(row)].disk;
  showDriveDetails(row);
}

void TmainFrm::showDriveDetails(int row) {
  QLabel* const labels[] = {lblDriveType, lblDriveModel, lblPhysicalId, lblBytesPerSector,
                            lblCapacity};
  // A negative row resets all five labels to N/A and leaves their tooltips as they were.
  if (row < 0) {
    for (QLabel* l : labels) l->setText(QStringLiteral("N/A"));
    return;
  }
  const DriveRow& drive = driveRows_[static_cast<std::size_t>(row)];
  // The details are formatted with the locale's decimal point, so a capacity such as 1.5 reads 1,5
  // where the locale uses a comma.
  DriveDetails details = DriveDetailTexts(drive.disk, QLocale().decimalPoint().toStdString());
  // A disk image overrides whatever drive type the details report.
  if (const DriveEntry* entry = services_.table->Find(drive.disk.DriveNumber());
      entry && entry->is_image)
    details.type = "[Disk Image]";
  const std::string* texts[] = {&details.type, &details.model, &details.physical_id,
                                &details.bytes_per_sector, &details.capacity};
  for (int i = 0; i < 5; ++i) {
    const QString text = QString::fromStdString(*texts[i]);
    // Each text is cut in the middle to fit its label's width, and the full text stays in the
    // tooltip.
    labels[i]->setText(
        labels[i]->fontMetrics().elidedText(text, Qt::ElideMiddle, labels[i]->width()));
    labels[i]->setToolTip(text);
  }
}

void TmainFrm::btnAddImageClick() {
  // An injected imageChooser replaces the file dialog. An empty path, as from a cancelled dialog,
  // adds nothing.
  const QString path = services_.imageChooser
                           ? services_.imageChooser(this)
                           : QFileDialog::getOpenFileName(
                                 this, QStringLiteral("Add Disk Image"), QString(),
                                 QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.iso *.E01 "
                                                "*.e01 *.001);;All files (*)"));
  if (!path.isEmpty()) addImage(path);
}

void TmainFrm::addImage(const QString& path) {
  // RegisterImage gives back the drive number that the image has in the table; after the refresh,
  // the row with that number is selected, which makes it the current disk.
  const int drive = services_.table->RegisterImage(path.toStdString());
  btnRefreshClick();
  for (int row = 0; row < static_cast<int>(driveRows_.size()); ++row)
    if (driveRows_[static_cast<std::size_t>(row)].disk.DriveNumber() == drive)
      lvAvailableDisk->setCurrentItem(lvAvailableDisk->topLevelItem(row));
  // If the image did not become the current disk, Open is called again and its error text is shown
  // in the warning.
  if (currentDisk_.DriveNumber() != drive) {
    std::string err;
    services_.table->Open(drive, &err);
    services_.prompter->warning(
        this, QStringLiteral("Cannot read %1: %2.").arg(path, QString::fromStdString(err)));
  }
}

void TmainFrm::tsListDiskShow() {
  // Coming back to the drive page swaps Restart for Next and raises Next above the other picture
  // buttons.
  btnRestart->hide();
  erbNext->show();
  erbNext->raise();
  actInitialExecute();
  // Focus moves to the drive list only while this window is the active one.
  if (isActiveWindow()) lvAvailableDisk->setFocus(Qt::OtherFocusReason);
}

// ---- the wizard ----------------------------------------------------------------------------

void TmainFrm::actInitialExecute() {
  // The drive page's state: Previous is off and Next is on.
  erbPrevious->setEnabled(false);
  erbNext->setEnabled(true);
}

void TmainFrm::actStartScanExecute() {
  erbPrevious->setEnabled(false);
  // While scanning, only Stop Scan among the scan page's buttons is enabled, and Restart is
  // disabled too.
  sbStop->setEnabled(true);
  for (QWidget* w : {static_cast<QWidget*>(sbRecover), static_cast<QWidget*>(btnSelectAll),
                     static_cast<QWidget*>(btnSelectNone), static_cast<QWidget*>(btnBrowse),
                     static_cast<QWidget*>(btnRestart)})
    w->setEnabled(false);
  // A new scan counts as unsaved, so Restart asks whether to save it.
  saved_ = false;
  // Next hides once pressed: the keyboard goes on at Stop Scan, not at the next button.
  if (isActiveWindow()) sbStop->setFocus(Qt::OtherFocusReason);
}

void TmainFrm::actStopScanExecute() {
  // After a scan, Previous and every scan-page button are enabled, while Next and Stop Scan are
  // disabled.
  erbPrevious->setEnabled(true);
  erbNext->setEnabled(false);
  sbStop->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(sbRecover), static_cast<QWidget*>(btnSelectAll),
                     static_cast<QWidget*>(btnSelectNone), static_cast<QWidget*>(btnBrowse),
                     static_cast<QWidget*>(btnRestart)})
    w->setEnabled(true);
}

void TmainFrm::erbNextClick() {
  // Any page other than the drive page: Next has nothing further to open.
  if (pcWizard->currentIndex() != 0) {
    erbNext->setEnabled(false);  // the scan page is the last
    return;
  }
  // With no drive chosen, nothing is opened and the user is asked to pick one.
  if (currentDisk_.DriveNumber() < 0) {
    services_.prompter->information(this, QStringLiteral("Please select disk for scan."));
    return;
  }
  // A drive that cannot be read is said so now, rather than scanned into an empty list.
  std::string err;
  int error_number = 0;
  // The reader returned by Open is dropped; the call only tests whether the drive can be read and
  // gets an error number for the message.
  if (!services_.table->Open(currentDisk_.DriveNumber(), &err, &error_number)) {
    QString text = QStringLiteral("Cannot read %1: %2.")
                       .arg(driveName(currentDisk_.DriveNumber()), QString::fromStdString(err));
    // A refused access gets extra advice that depends on whether the program already runs with an
    // effective user id of 0.
    if (IsAccessRefused(error_number))
      text += ::geteuid() == 0
                  ? QStringLiteral(
                        "\n\nThe system refuses this disk even to an administrator. "
                        "Make an image of it with a disk imaging tool and add the image "
                        "with Add Image...")
                  : QStringLiteral(
                        "\n\nReading a whole disk needs administrator rights. Close the "
                        "program and start it with \"pkexec trawlex-finder\" (or \"Open as "
                        "Administrator\" in the desktop menu), or make an image of the "
                        "disk and add it with Add Image...");
    services_.prompter->warning(this, text);
    return;
  }
  // Restart takes Next's place and is raised above the other picture buttons.
  erbNext->hide();
  btnRestart->show();
  btnRestart->raise();
  actStartScanExecute();
  FillTypeList();
}

void TmainFrm::FillTypeList() {
  // The previous scan is stopped and waited for first, because that worker writes into rows_ and
  // freeSpace_; only afterwards are the models, counters and shared objects replaced.
  scanWorker_->stopAndWait();
  typeModel_->reset();
  foundModel_->clear();
  shownTypeRow_ = -1;
  // A new scan starts at the top of both lists, with no row current.
  lvSelectedFileType->setCurrentIndex(QModelIndex());
  lvSelectedFileType->scrollToTop();
  lvFound->scrollToTop();
  lblFoundFile->setText(QStringLiteral("0"));
  lblScanNote->clear();
  // The new worker gets a new table of found rows, and countsChanged and listedFiles read from it.
  rows_ = std::make_shared<FoundTypeRows>();
  pcWizard->setCurrentWidget(tsScan);
  gProgress->setValue(0);
  edLBA->setText(QStringLiteral("0"));
  edFoundFile->setText(QStringLiteral("0"));
  edLastSector->setText(QStringLiteral("0"));
  lastScanOptions_ = {};
  lastScanOptions_.real_ends = options_.RealEnds;
  // The size limit is turned from MB into bytes by a shift of 20: for example, 100 MB gives
  // 104857600 bytes.
  lastScanOptions_.size_limit = std::uint64_t{options_.MaxSizeOfRecoverMB} << 20;
  // A free-space search exists only when the option is on; a null freeSpace_ means the whole disk
  // is scanned, and foundPlace then returns a default place.
  freeSpace_ = options_.FreeSpaceOnly ? std::make_shared<FreeSpaceSearch>() : nullptr;
  // A null namedFrom_ lets deletedFilesChecked merge the new search's list of deleted files
  // exactly once.
  namedFrom_ = nullptr;
  namedCount_.fill(0);
  sameBytes_.clear();
  carvedSeen_.fill(0);
  // These counters are built up incrementally per type by countsChanged and deletedFilesChecked,
  // so they must start at zero for each scan.
  carvedHidden_.fill(0);
  lblFreeSpace->setVisible(freeSpace_ != nullptr);
  lblFreeSpace->setText(QStringLiteral("Reading the file systems on the disk..."));
  lblFreeSpace->setToolTip(QString());
  // Applied before the scan starts, so types that cannot be found with the current options are
  // hidden at once.
  applyFoundTypesOnly();
  scanWorker_->start(services_.table, currentDisk_, rows_, lastScanOptions_, freeSpace_);
}

FoundPlace TmainFrm::foundPlace() const {
  // The whole-disk case uses a default-constructed FoundPlace.
  return freeSpace_ ? freeSpace_->Place() : FoundPlace();
}

void TmainFrm::freeSpaceFound() {
  // Without a stream over the free space there is nothing to describe, and the label keeps its
  // reading message.
  if (!freeSpace_ || !freeSpace_->Stream()) return;
  showFreeSpace();
  // The debug log gets one line for each line the search reports, prefixed with the drive's name.
  if (debugFrm_)
    for (const std::string& line : freeSpace_->Lines())
      debugFrm_->WriteLine(
          QStringLiteral("Free space of %1: %2")
              .arg(driveName(currentDisk_.DriveNumber()), QString::fromStdString(line)));
  // The deleted files named are checked before the free space is scanned.
  if (const std::size_t named = freeSpace_->Layout().deleted.size(); named > 0)
    lblScanNote->setText(
        QStringLiteral("Checking the %1 deleted files the file systems name...").arg(named));
}

void TmainFrm::showFreeSpace() {
  const FreeSpaceLayout& layout = freeSpace_->Layout();
  // One line under the figures: each file system and how much of it is free, then what is
  // searched whole, then the deleted files named; the tooltip has every line in full.
  QStringList searched;
  for (const FileSystemArea& fs : layout.file_systems)
    searched << QStringLiteral("%1 at sector %2, %3 free of %4")
                    .arg(QString::fromStdString(fs.type))
                    .arg(fs.offset / 512)
                    .arg(QString::fromStdString(FormatFileSize(fs.free_bytes)),
                         QString::fromStdString(FormatFileSize(fs.length)));
  // With no file systems the line starts with the notes alone, and each part added later is joined
  // with a single space.
  QString text = searched.isEmpty() ? QString()
                                    : QStringLiteral("Free space searched: ") +
                                          searched.join(QStringLiteral("; ")) + QLatin1Char('.');
  for (const std::string& note : layout.notes)
    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromStdString(note);
  QStringList lines;
  for (const std::string& line : freeSpace_->Lines()) lines << QString::fromStdString(line);
  if (const std::vector<UndeletedFile>* named = freeSpace_->Undeleted(); named && !named->empty()) {
    // Greyed means not saved by default; the count is taken over every named file.
    const auto greyed = std::count_if(named->begin(), named->end(),
                                      [](const UndeletedFile& f) { return !f.SavedByDefault(); });
    const QString said = QStringLiteral(
                             "%1 deleted files listed by their names, %2 of them greyed (they "
                             "failed their checks or other files hold their bytes).")
                             .arg(named->size())
                             .arg(greyed);
    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + said;
    lines << said;
  }
  lblFreeSpace->setToolTip(lines.join(QLatin1Char('\n')));
  // The visible line is cut at the right to the label's width, while the tooltip keeps each part
  // on its own line.
  lblFreeSpace->setText(
      lblFreeSpace->fontMetrics().elidedText(text, Qt::ElideRight, lblFreeSpace->width()));
}

void TmainFrm::deletedFilesChecked() {
  // A late signal of a scan since replaced finds the new search not yet checked, or listed.
  const std::vector<UndeletedFile>* named = freeSpace_ ? freeSpace_->Undeleted() : nullptr;
  // namedFrom_ records which search's list has already been merged, so a repeated signal for the
  // same search does nothing.
  if (!named || namedFrom_ == freeSpace_.get()) return;
  namedFrom_ = freeSpace_.get();
  lblScanNote->clear();
  if (named->empty()) return;
  foundModel_->setNamed(freeSpace_);
  for (const UndeletedFile& f : *named)
    ++namedCount_[static_cast<std::size_t>(f.type < 0 ? kOtherFilesRow : f.type)];
  // sameBytes_ holds the disk byte offsets where named deleted files start; listedFiles and
  // countsChanged drop found files whose DiskLBA times 512 is in that set.
  sameBytes_ = UndeletedStarts(*named, freeSpace_->Layout());
  // The Other files row appears only when at least one named file has no type.
  typeModel_->setOtherFilesShown(namedCount_[kOtherFilesRow] > 0);
  // The counts are redone at once, so every type includes its named files even if the scan sends
  // no further counts.
  countsChanged();
  showFreeSpace();
  if (debugFrm_)
    for (const UndeletedFile& f : *named)
      debugFrm_->WriteLine(
          QStringLiteral("Deleted file named by %1: %2 (%3, %4 bytes at sector %5)")
              .arg(QString::fromStdString(
                       freeSpace_->Layout().file_systems[f.entry.file_system].type),
                   QString::fromStdString(f.entry.path),
                   QString::fromLatin1(UndeleteCheckName(f.check).data()))
              .arg(f.entry.size)
              .arg(f.DiskOffset(freeSpace_->Layout()) / 512));
  // A type listed meanwhile gains its deleted files.
  if (shownTypeRow_ >= 0) lvSelectedFileTypeClick();
}

// Returns one type's found files without those at a named file's start. Example: a file at LBA 100
// that the place maps to disk LBA 5000 starts at byte 2560000, and it is dropped if a named file
// starts there.
std::vector<TfileExt> TmainFrm::listedFiles(int row) const {
  std::vector<TfileExt> files = (*rows_)[row].Files();
  if (sameBytes_.empty()) return files;
  const FoundPlace place = foundPlace();
  std::erase_if(
      files, [&](const TfileExt& f) { return sameBytes_.count(place.DiskLBA(f.LBA) * 512) > 0; });
  return files;
}

void TmainFrm::scanStarted(qulonglong total) {
  // The clock starts with the scan, and lastRateShown_ = -1 lets the first rate show as soon as
  // 250 ms have passed.
  scanClock_.start();
  lastRateShown_ = -1;
  edLastSector->setText(QString::number(total));
  // At least 1, so a disk smaller than one chunk still gets a valid range of 0 to 1.
  gProgress->setRange(0, static_cast<int>(std::max<qulonglong>(1, total / kChunkSectors)));
  gProgress->setValue(0);
}

void TmainFrm::showScanRate(qulonglong lba) {
  // At most four times a second, and only once there is something to measure.
  const qint64 ms = scanClock_.isValid() ? scanClock_.elapsed() : 0;
  // Also returns once the scan has stopped, so a late currentSector does not overwrite the end
  // note.
  if (ms < 250 || (lastRateShown_ >= 0 && ms - lastRateShown_ < 250) || !isScanning()) return;
  lastRateShown_ = ms;
  // Formats seconds as m:ss, or h:mm:ss from an hour up: 125 gives 2:05 and 3725 gives 1:02:05.
  auto clock = [](qint64 seconds) {
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2")
                                 .arg(seconds / 60)
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  };
  // Example: LBA 2,000,000 after 10,000 ms gives 2e6 * 512 * 1000 / 1e4 = 102,400,000 bytes a
  // second, shown as 102.4 MB/s.
  const double bytesPerSecond = static_cast<double>(lba) * 512.0 * 1000.0 / static_cast<double>(ms);
  QString text = QStringLiteral("%1 MB/s, %2 elapsed")
                     .arg(bytesPerSecond / 1e6, 0, 'f', 1)
                     .arg(clock(ms / 1000));
  // The total is read back from the Total Sectors field that scanStarted filled.
  const qulonglong total = edLastSector->text().toULongLong();
  // Example: with 4e6 total sectors and 2e6 done at 102.4 MB/s, 2e6 * 512 / 1.024e8 = 10 s; the +1
  // makes it 11, shown as 0:11.
  if (bytesPerSecond > 0 && total > lba)
    text += QStringLiteral(", about %1 left")
                .arg(clock(
                    static_cast<qint64>(static_cast<double>(total - lba) * 512.0 / bytesPerSecond) +
                    1));
  lblScanNote->setText(text);
}

void TmainFrm::showTickedSize() {
  const std::uint64_t bytes = foundModel_->checkedBytes();
  // With nothing ticked the label is empty rather than reading zero.
  lblTickedSize->setText(
      bytes == 0 ? QString()
                 : QStringLiteral("%1 ticked").arg(QString::fromStdString(FormatFileSize(bytes))));
}

void TmainFrm::applyFoundTypesOnly() {
  // Today's kinds are looked for only with real ends; without, their rows show only for
  // the deleted files the file systems name of their kinds.
  const bool only = chkFoundTypesOnly->isChecked();
  // Rows from this index on can only be filled by named deleted files under the current options.
  const int listed = ListedTypeCount(lastScanOptions_.real_ends);
  // It runs at every change of the counts: rows are laid out again only when one changes.
  for (int row = 0; row < kFileTypeCount; ++row) {
    // A row is hidden when it has no files and either only found types are shown or it lies past
    // the listed count; any row with files always shows.
    const bool hide = (only || row >= listed) && typeModel_->count(row) == 0;
    if (lvSelectedFileType->isRowHidden(row, QModelIndex()) != hide)
      lvSelectedFileType->setRowHidden(row, QModelIndex(), hide);
  }
}

void TmainFrm::countsChanged() {
  // Each type counts its files listed: those found, less those listed by a deleted file's
  // name, and the deleted files named of its kind.
  const FoundPlace place = foundPlace();
  for (int row = 0; row < kFileTypeCount; ++row) {
    const auto k = static_cast<std::size_t>(row);
    // Work is incremental: carvedSeen_ counts the files of a type already compared with
    // sameBytes_, and Files(carvedSeen_) gives only those added since then.
    if (!sameBytes_.empty())
      for (const TfileExt& f : (*rows_)[row].Files(carvedSeen_[k])) {
        ++carvedSeen_[k];
        if (sameBytes_.count(place.DiskLBA(f.LBA) * 512) > 0) ++carvedHidden_[k];
      }
    const qulonglong found = scanWorker_->rowCount(row);
    // min keeps the subtraction from going below zero: with 10 found, 3 hidden behind names and 2
    // named, the count is 10 - 3 + 2 = 9.
    typeModel_->setCount(row, found - std::min(found, carvedHidden_[k]) + namedCount_[k]);
  }
  if (typeModel_->otherFilesShown())
    typeModel_->setCount(kOtherFilesRow, namedCount_[kOtherFilesRow]);
  applyFoundTypesOnly();
  // Found File shows the worker's total count, including files that are hidden behind named files.
  edFoundFile->setText(QString::number(scanWorker_->foundCount()));
}

void TmainFrm::scanEnded(const ScanSummary& summary) {
  lastScan_ = summary;
  // Clears a pause left over from Stop Scan, so the next scan or save does not start paused.
  pause_.store(false);
  // Final counts are taken before the end note, so the type list matches the number in the note.
  countsChanged();
  edLBA->setText(QString::number(summary.examined));
  // The bar goes back to empty, while the Current Sector field keeps the sector where the scan
  // ended.
  gProgress->setValue(0);
  QString note;
  switch (summary.reason) {
    case ScanEnd::kCompleted:
      note = QStringLiteral("Scan complete. %1 sectors, %2 files found.")
                 .arg(summary.examined)
                 .arg(summary.files_found);
      break;
    case ScanEnd::kStopped:
      note = summary.error.empty()
                 ? QStringLiteral("Scan stopped at sector %1.").arg(summary.examined)
                 : QStringLiteral("Scan stopped at sector %1; %2.")
                       .arg(summary.examined)
                       .arg(QString::fromStdString(summary.error));
      break;
    case ScanEnd::kSourceLost:
      note = QStringLiteral("The disk could not be read past sector %1: %2.")
                 .arg(summary.examined)
                 .arg(QString::fromStdString(summary.error));
      break;
    case ScanEnd::kCannotOpen:
      note = QStringLiteral("The disk could not be read: %1.")
                 .arg(QString::fromStdString(summary.error));
      break;
  }
  // Unreadable sectors are added to every kind of ending.
  if (summary.unreadable > 0)
    note += QStringLiteral(" %1 unreadable sectors were treated as blank.").arg(summary.unreadable);
  lblScanNote->setText(note);
  // A scan that ended before its first sector (stopped, or the disk lost, while the file
  // systems were read) searched nothing: there is no free space to tell of.
  if (freeSpace_ && summary.examined == 0 && summary.reason != ScanEnd::kCompleted)
    lblFreeSpace->hide();
  if (debugFrm_)
    debugFrm_->WriteLine(QStringLiteral("Scan of %1: %2 files found in %3 of %4 sectors. %5")
                             .arg(driveName(currentDisk_.DriveNumber()))
                             .arg(summary.files_found)
                             .arg(summary.examined)
                             .arg(summary.total_sectors)
                             .arg(note));
  // Stop Scan is about to be disabled: the keyboard moves on to the found types.
  const bool atStop = sbStop->hasFocus();
  actStopScanExecute();
  if (atStop) lvSelectedFileType->setFocus(Qt::OtherFocusReason);
  // Emitted after the buttons are back in their stopped state.
  emit scanFinished();
}

void TmainFrm::erbPreviousClick() {
  // On the drive page, Previous only puts the buttons back into their drive-page state.
  if (pcWizard->currentIndex() == 0) {
    actInitialExecute();
    return;
  }
  // On the scan page, Previous returns to the drive page and leaves the found lists as they are.
  pcWizard->setCurrentWidget(tsListDisk);
  tsListDiskShow();
  erbPrevious->setEnabled(false);
  erbNext->setEnabled(true);
}

void TmainFrm::btnRestartClick() {
  auto toDrivePage = [this] {
    pcWizard->setCurrentWidget(tsListDisk);
    tsListDiskShow();
  };
  // An unsaved scan asks first: Yes saves and goes to the drive page once saving ends, No goes at
  // once, and Cancel stays on the scan page.
  if (!saved_) {
    switch (services_.prompter->question(this,
                                         QStringLiteral("Do you want to save recovered files?"))) {
      case Prompter::Answer::Yes:
        saveFlow(toDrivePage);
        return;
      case Prompter::Answer::No:
        break;
      case Prompter::Answer::Cancel:
        return;
    }
  }
  toDrivePage();
}

void TmainFrm::erbExitClick() {
  close();
}

void TmainFrm::sbStopClick() {
  // Stop Scan only raises the pause; the scan ends when the worker sees the request and emits
  // scanEnded.
  SetPause(true);
}

void TmainFrm::SetPause(bool on) {
  pause_.store(on);
  // A pause also cancels a copy that is running in the copy window.
  if (on && scanWorker_) scanWorker_->requestStop();
  if (on && processFrm_ && processFrm_->isCopying()) processFrm_->btnCancelClick();
}

// ---- the lists -----------------------------------------------------------------------------

void TmainFrm::lvSelectedFileTypeClick() {
  const QModelIndex current = lvSelectedFileType->currentIndex();
  if (!current.isValid()) return;
  // Listing a large type can take time, so the wait cursor is shown while the model is refilled.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int row = current.row();
  shownTypeRow_ = row;
  // Rows at or past kFileTypeCount, such as Other files, have no found files and list only named
  // ones. The type row is passed to the model only when a free-space search exists; otherwise -1
  // is passed.
  foundModel_->setFiles(row < kFileTypeCount ? listedFiles(row) : std::vector<TfileExt>{},
                        typeModel_->isChecked(row), lastScanOptions_.real_ends, foundPlace(),
                        freeSpace_ ? row : -1);
  // Size, LBA (ten digits) and End keep their widths; Name has the rest.
  lvFound->setColumnWidth(1, 80);
  lvFound->setColumnWidth(2, 90);
  // End also holds the checks of deleted files named, the longest of them "overwritten".
  if (foundModel_->columnCount() > 3)
    lvFound->setColumnWidth(
        3, namedFrom_ ? lvFound->fontMetrics().horizontalAdvance(QStringLiteral("overwritten")) + 14
                      : 64);
  QApplication::restoreOverrideCursor();
  // The count is set after the model is refilled, so it reflects the filter that is in force.
  lblFoundFile->setText(QString::number(foundModel_->rowCount()));
}

bool TmainFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvSelectedFileType && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter are consumed here, so the view's own handling of those keys does not run.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      lvSelectedFileTypeClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TmainFrm::btnSelectAllClick() {
  // Ticks every type and every listed file; ticking the types also reaches named files through the
  // dataChanged handler.
  typeModel_->setAllChecked(true);
  foundModel_->setAllChecked(true);
}

void TmainFrm::btnSelectNoneClick() {
  typeModel_->setAllChecked(false);
  foundModel_->setAllChecked(false);
}

void TmainFrm::btnBrowseClick() {
  // Opens the save folder in the file manager; if that fails, the user is offered the path to
  // copy.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(savePath()))) return;
  // No file manager to open it: the path, to copy.
  if (services_.prompter->choose(
          this, QStringLiteral("No file manager could open the folder %1.").arg(savePath()),
          {QStringLiteral("Copy Path"), QStringLiteral("OK")}) == 0)
    QGuiApplication::clipboard()->setText(savePath());
}

// ---- saving --------------------------------------------------------------------------------

void TmainFrm::sbRecoverClick() {
  // A save with nothing to do afterwards; Restart passes the move to the drive page instead.
  saveFlow({});
}

void TmainFrm::saveFlow(std::function<void()> then) {
  // Clears any pause, so a pause from an earlier Stop Scan does not cancel this copy.
  SetPause(false);
  // Ticked types come before ticked files: the files of the shown list are saved only
  // when no type is ticked. Nothing ticked at all is said before a folder is asked for.
  std::vector<std::vector<TfileExt>> work;
  // Each ticked type adds all its found files as one batch.
  for (int row = 0; row < kFileTypeCount; ++row)
    if (typeModel_->isChecked(row)) work.push_back((*rows_)[row].Files());
  std::vector<TfileExt> tickedFiles = foundModel_->checkedFiles();
  // Deleted files listed by their names are saved when ticked, whichever types are.
  std::vector<UndeletedFile> tickedNamed = foundModel_->checkedNamed();
  if (work.empty() && tickedFiles.empty() && tickedNamed.empty()) {
    services_.prompter->information(this, QStringLiteral("Nothing is ticked."));
    // finishSave still runs, so any follow-up step, such as Restart's move to the drive page, goes
    // ahead.
    return finishSave(then);
  }
  // Example: with no type ticked and three files ticked in the shown list, those three files are
  // the only batch. With a type ticked, the list's ticks add nothing.
  if (work.empty()) {
    if (!tickedFiles.empty()) work.push_back(std::move(tickedFiles));
  } else if (std::any_of(tickedFiles.begin(), tickedFiles.end(),
                         [this](const TfileExt& f) { return !typeModel_->isChecked(f.Type); })) {
    const int answer = services_.prompter->choose(
        this,
        QStringLiteral(
            "Ticked files are not saved while a file type is ticked. Save the ticked types?"),
        {QStringLiteral("Yes"), QStringLiteral("No")});
    // No stays on the lists without calling finishSave, so a follow-up step does not run.
    if (answer != 0) return;  // back to the lists, nothing saved
  }

  const DriveEntry* entry = services_.table->Find(currentDisk_.DriveNumber());
  // The disk being read is never written: a folder on it is refused and no output file
  // may be the source itself.
  const SourceIdentity source = entry ? IdentifySource(entry->path) : SourceIdentity{};
  QString folder;
  // The loop ends when a folder is accepted or the user cancels; a refused folder, or the choice
  // of another folder, asks again.
  for (;;) {
    BrowseFolder->setFolderName(savePath());
    // A cancelled dialog or an empty name ends the save.
    if (!BrowseFolder->Execute() || BrowseFolder->FolderName().isEmpty()) return finishSave(then);
    folder = BrowseFolder->FolderName();
    const std::string problem = OutputFolderProblem(source, folder.toStdString());
    if (!problem.empty()) {
      services_.prompter->error(
          this,
          QStringLiteral("Cannot save into %1: %2.").arg(folder, QString::fromStdString(problem)));
      continue;
    }
    // A folder that is not on the disk being recovered is accepted without a question.
    if (!FolderLiesOnDrive(*services_.table, currentDisk_.DriveNumber(), folder.toStdString()))
      break;
    const int choice = services_.prompter->choose(
        this,
        QStringLiteral("The folder %1 lies on the disk being recovered. Saving there can overwrite "
                       "the deleted files you want back.")
            .arg(folder),
        {QStringLiteral("Choose Another Folder"), QStringLiteral("Save Here")});
    if (choice == 1) break;
    // Closing the question without a choice (a negative answer) ends the save.
    if (choice < 0) return finishSave(then);
  }
  // The folder always ends in '/', so the copy and the report can append file names directly.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  // The chosen folder becomes the next default through savePath, and it is written when the
  // options are saved.
  options_.SavePath = folder.toStdString();

  std::string err;
  std::unique_ptr<SectorReader> reader = services_.table->Open(currentDisk_.DriveNumber(), &err);
  if (!reader) {
    services_.prompter->error(
        this, QStringLiteral("Cannot read %1: %2.")
                  .arg(driveName(currentDisk_.DriveNumber()), QString::fromStdString(err)));
    return finishSave(then);
  }
  // The size is taken from the raw disk before any free-space stream wraps the reader, so the
  // report gives the whole disk's size.
  const std::uint64_t diskSize = reader->SizeBytes();
  // Files found in the free space are read through the same runs, so that their pieces
  // come together again, and are named and reported by where they lie on the disk.
  const FoundPlace place = foundPlace();
  // From here on, sector numbers of found files are read through the free-space runs rather than
  // from the raw disk.
  if (freeSpace_ && freeSpace_->Stream()) reader = freeSpace_->StreamOver(std::move(reader));
  // Found files that are the same bytes as a deleted file named were listed by its name
  // alone, and are not saved twice: left out when it is not ticked, and saved only if it
  // cannot be created when it is. The named ones are read from the disk itself.
  if (const std::vector<UndeletedFile>* named = freeSpace_ ? freeSpace_->Undeleted() : nullptr;
      named && !named->empty()) {
    // Named files are matched by saved_path, so two entries with the same saved path count as one.
    std::set<std::string> ticked;
    for (const UndeletedFile& f : tickedNamed) ticked.insert(f.saved_path);
    std::vector<UndeletedFile> unticked;
    for (const UndeletedFile& f : *named)
      if (ticked.count(f.saved_path) == 0) unticked.push_back(f);
    // Batches lose found files that start where an unticked named file starts.
    work = WithoutUndeleted(work, place, unticked, freeSpace_->Layout());
  }
  std::vector<NamedFile> namedWork;
  for (const UndeletedFile& f : tickedNamed) {
    namedWork.push_back({f.saved_path, f.entry.size, f.entry.runs, f.entry.content});
    // For a named file saved by default with known runs, same_bytes_at gives its disk offset to
    // the copy.
    if (f.SavedByDefault() && !f.entry.runs.empty())
      namedWork.back().same_bytes_at = f.DiskOffset(freeSpace_->Layout());
  }
  std::unique_ptr<SectorReader> disk;
  if (!namedWork.empty()) {
    // Named files need a second reader on the raw disk, because the main reader may be wrapped by
    // the free-space stream.
    disk = services_.table->Open(currentDisk_.DriveNumber(), &err);
    if (!disk) {
      services_.prompter->error(
          this, QStringLiteral("Cannot read %1: %2.")
                    .arg(driveName(currentDisk_.DriveNumber()), QString::fromStdString(err)));
      return finishSave(then);
    }
  }
  // Everything but the copy window is disabled until finishSave enables it again.
  setContentEnabled(false);
  // With real ends the folder also gets a recovery report of what was saved.
  ReportSource report;
  // The report fields are filled only with real ends, and report.real_ends tells the outcome
  // callback whether to write a report.
  if (lastScanOptions_.real_ends) {
    report.image_filename = driveName(currentDisk_.DriveNumber()).toStdString();
    report.image_size = diskSize;
    report.sector_count = lastScan_.total_sectors;
    report.sectors_examined = lastScan_.examined;
    report.unreadable_sectors = lastScan_.unreadable;
    report.real_ends = true;
    report.size_limit_mb = options_.MaxSizeOfRecoverMB;
    report.retry_passes = lastScanOptions_.retry_passes;
    report.command_line = QApplication::arguments().join(QLatin1Char(' ')).toStdString();
    report.start_time = std::chrono::system_clock::now();
  }
  // A copy of the batches is kept for the report, because work is moved into the copy below.
  auto reportWork = lastScanOptions_.real_ends ? work : std::vector<std::vector<TfileExt>>{};
  processFrm_->startCopy(
      std::move(reader), std::move(work), folder, options_.MaxSizeOfRecoverMB, source,
      [this, then, folder, report, place, search = freeSpace_, reportWork = std::move(reportWork),
       reportNamed = report.real_ends ? tickedNamed : std::vector<UndeletedFile>{}](
          const TprocessFrm::Outcome& outcome) mutable {
        QString text = TprocessFrm::summary(outcome, folder);
        // Files saved under other names than they were to have, so that they can be found.
        const std::vector<SavedName>& renamed = outcome.totals.renamed;
        // Example: with 13 renamed files, the first 10 get their own lines, followed by "3 more
        // files are saved under other names."
        constexpr std::size_t kRenamesShown = 10;
        for (std::size_t i = 0; i < renamed.size() && i < kRenamesShown; ++i)
          text += QStringLiteral("\n%1 is saved as %2: %3.")
                      .arg(QString::fromStdString(renamed[i].wanted),
                           QString::fromStdString(renamed[i].used),
                           QString::fromStdString(renamed[i].reason));
        if (renamed.size() > kRenamesShown)
          text += QStringLiteral("\n%1 more files are saved under other names.")
                      .arg(renamed.size() - kRenamesShown);
        if (report.real_ends) {
          report.end_time = std::chrono::system_clock::now();
          std::string err;
          // From the free space, each file also names the file system it lies in.
          const FreeSpaceLayout* layout = search && search->Stream() ? &search->Layout() : nullptr;
          // The report receives the batches, what was written, the place, the layout and the named
          // files, so it can describe each saved file.
          if (!WriteRecoveryReport(folder.toStdString(), report, reportWork, outcome.totals.written,
                                   &err, place, layout, reportNamed, outcome.totals.renamed))
            text += QStringLiteral("\nThe recovery report could not be written: %1.")
                        .arg(QString::fromStdString(err));
          else
            text += QStringLiteral("\nA recovery report is in report.xml.");
        }
        // The full text, including the rename and report lines, is kept in lastSaveSummary_.
        lastSaveSummary_ = text;
        // A clean save says so under the lists; anything that went wrong, or a file saved
        // under another name than it was to have, is a message the user closes.
        const SaveTotals& t = outcome.totals;
        // A failed save is an error and a save with problems is a warning; only a save with no
        // problems goes onto the status line, with its line breaks replaced by spaces.
        if (outcome.failed)
          services_.prompter->error(this, text);
        else if (t.unreadable_sectors > 0 || !t.incomplete.empty() ||
                 t.end != SaveEnd::kCompleted || !t.renamed.empty())
          services_.prompter->warning(this, text);
        else
          lblScanNote->setText(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        // Whatever was shown, the tooltip keeps the full text with its line breaks.
        lblScanNote->setToolTip(text);
        finishSave(then);
      },
      place, std::move(namedWork), std::move(disk));
}

void TmainFrm::setContentEnabled(bool on) {
  // The copy window is a child window of this one and must stay usable: only the
  // window's own controls are disabled.
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!w->isWindow()) w->setEnabled(on);
}

void TmainFrm::finishSave(const std::function<void()>& then) {
  // Every end of the save flow, cancelled or not, clears the pause, hides the copy window, enables
  // the window again and marks the scan as saved, so Restart does not ask again.
  SetPause(false);
  if (processFrm_) processFrm_->hide();
  saved_ = true;
  setContentEnabled(true);
  emit saveFinished();
  // The follow-up runs last, after saveFinished has been emitted.
  if (then) then();
}

// ---- options and side commands ---------------------------------------------------------------

void TmainFrm::saveOptionsNow() {
  // A failed write only warns; the changed values stay in options_ and are written again when the
  // window closes.
  if (!SaveOptions(*services_.options, options_))
    services_.prompter->error(
        this, QStringLiteral(
                  "The options could not be written; they stay in use until the program ends."));
}

void TmainFrm::SetMaxSizeOfRecoverMB(uint mb) {
  // Each setter stores its value and writes the options at once.
  options_.MaxSizeOfRecoverMB = mb;
  saveOptionsNow();
}

void TmainFrm::SetRealEnds(bool on) {
  options_.RealEnds = on;
  saveOptionsNow();
}

// The new value takes effect at the next scan, when FillTypeList reads options_.
void TmainFrm::SetFreeSpaceOnly(bool on) {
  options_.FreeSpaceOnly = on;
  saveOptionsNow();
}

void TmainFrm::setSettingsForm(TFrmSettings* form) {
  settingsFrm_ = form;
  if (!form) return;
  // The settings form reads and writes these two options through the given functions, and each
  // write saves the options at once.
  form->setRealEndsAccess([this] { return RealEnds(); }, [this](bool on) { SetRealEnds(on); });
  form->setFreeSpaceAccess([this] { return FreeSpaceOnly(); },
                           [this](bool on) { SetFreeSpaceOnly(on); });
}

void TmainFrm::EzRgnBtn4Click() {
  // Settings opens modally, and only once a form has been set.
  if (settingsFrm_) settingsFrm_->exec();
}

void TmainFrm::btnHelpClick() {
  // The menu pops up at the cursor, not under the button.
  if (!PopupAboutus->isEmpty()) PopupAboutus->popup(QCursor::pos());
}

void TmainFrm::mnu_HelpClick() {
  // A warning appears when no help opener is set or when it returns false.
  if (openHelp_ && openHelp_(10)) return;
  services_.prompter->warning(this, QStringLiteral("Cannot load help file."));
}

void TmainFrm::mnu_HomePageClick() {
  // The site value is a bare host, so the scheme is added here.
  OpenLink(this, QStringLiteral("http://") + webSiteURL_);
}

void TmainFrm::mnuLiveUpdateClick() {
  // {APP}, the log file and the updater's names all refer to the program's folder.
  QDir::setCurrent(QString::fromStdString(services_.folders.program_folder));
  // An exception from the update wizard is shown as an error instead of leaving the slot.
  try {
    webUpdateWizard_->Execute(this);
  } catch (const std::exception& e) {
    services_.prompter->error(this, QString::fromStdString(e.what()));
  }
}

void TmainFrm::mnu_AboutClick() {
  // Shows the splash form when one has been set; otherwise nothing happens.
  if (splashFrm_) splashFrm_->ShowSplash(false);
}

void TmainFrm::OpenLink(QWidget* owner, const QString& text) {
  // fromUserInput turns text such as a bare host into a full address before the desktop is asked
  // to open it.
  const QUrl url = QUrl::fromUserInput(text);
  if (url.isValid() && QDesktopServices::openUrl(url)) return;
  // Nothing on this desktop opens addresses: the address, to copy.
  if (services_.prompter->choose(owner,
                                 QStringLiteral("No program to open %1 is installed.").arg(text),
                                 {QStringLiteral("Copy Address"), QStringLiteral("OK")}) == 0)
    QGuiApplication::clipboard()->setText(text);
}

void TmainFrm::spRecoverClick() {
  // Reads the first chunk of drive 0 into scanBuffer_; the viewer then opens drive 0 at sector 0
  // with showAt, not openAt.
  scanBuffer_.ReadDiskChunk(*services_.table, 0, 0, static_cast<std::uint32_t>(ChunkBuffer::kSize));
  if (!viewerFrm_) return;
  viewerFrm_->setDrive(0);
  viewerFrm_->showAt(0);
}

void TmainFrm::viewChosenDrive() {
  // Opens the sector viewer at sector 0 of the chosen drive.
  if (!viewerFrm_ || currentDisk_.DriveNumber() < 0) return;
  viewerFrm_->setDrive(currentDisk_.DriveNumber());
  viewerFrm_->openAt(0);
}

void TmainFrm::viewFoundFile(int row) {
  if (!viewerFrm_ || row < 0 || row >= foundModel_->rowCount()) return;
  viewerFrm_->setDrive(currentDisk_.DriveNumber());
  // The viewer opens at the file's sector on the disk, which the model maps from the free-space
  // place when there is one.
  viewerFrm_->openAt(foundModel_->diskLBA(row));
}

void TmainFrm::closeEvent(QCloseEvent* event) {
  // A running scan or save is not ended without a question; No keeps it going.
  const bool copying = processFrm_ && processFrm_->isCopying();
  // exitConfirmed_ makes sure the question is asked only once, so the second close that follows
  // copyEnded goes straight through.
  if ((isScanning() || copying) && !exitConfirmed_) {
    const int answer = services_.prompter->choose(
        this,
        copying ? QStringLiteral("Files are being saved. Stop saving and exit?")
                : QStringLiteral("A scan is running. Stop it and exit?"),
        {QStringLiteral("Yes"), QStringLiteral("No")});
    if (answer != 0) {
      event->ignore();
      return;
    }
    exitConfirmed_ = true;
  }
  // The scan and the copy end before the window's state goes away.
  scanWorker_->stopAndWait();
  // A running copy cannot be dropped at once: it is cancelled, the close is ignored, and the
  // window closes itself again when the copy ends.
  if (copying) {
    processFrm_->btnCancelClick();
    // A copy stuck in a read that never returns has the scan's grace, then its read is given
    // up, so that the copy ends and the window closes.
    QTimer::singleShot(std::chrono::seconds(1), processFrm_, [frm = processFrm_] {
      if (frm->isCopying()) AbandonSourceReads();
    });
    event->ignore();
    // SingleShotConnection ends the connection after the first copyEnded, so that close runs only
    // once.
    connect(processFrm_, &TprocessFrm::copyEnded, this, &QWidget::close, Qt::SingleShotConnection);
    return;
  }
  // What is left behind in a read that never returns (a scan, a preview) is given up: its
  // reader process is killed, and nothing holds the program once its window is gone.
  AbandonSourceReads();
  // The options, including a SavePath changed by the last save, are written as the window closes.
  if (!SaveOptions(*services_.options, options_))
    services_.prompter->error(this, QStringLiteral("The options could not be written."));
  QWidget::closeEvent(event);
}
