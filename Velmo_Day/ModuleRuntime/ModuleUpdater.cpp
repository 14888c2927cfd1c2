// ModuleUpdater: when to check, what a check or install leaves for the settings, and the worker threads.
#include "Velmo_Day/ModuleRuntime/ModuleUpdater.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/module/BundleSwap.h"
#include "VornaCore/module/SelfUpdateInstall.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;
using vorna::SelfUpdate::Product;
using vorna::SelfUpdate::Release;

/// Whether `path` lies inside `root`, compared by whole path components.
bool beneath(const fs::path& path, const fs::path& root) {
    // Comparing components rather than text keeps "/opt/apps2/X.app" out of "/opt/apps".
    // Normalizing first resolves "..", so "/opt/apps/../X.app" is not inside "/opt/apps" either.
    // Symbolic links are left as they are.
    const fs::path normal = path.lexically_normal();
    const fs::path base = root.lexically_normal();
    auto inner = normal.begin();
    for (auto part = base.begin(); part != base.end(); ++part, ++inner) {
        if (part->empty()) continue;  // the empty last part of a root written with a final "/"
        if (inner == normal.end() || *inner != *part) return false;
    }
    // The root itself does not count as inside: something must follow it, and the empty part that
    // a final "/" leaves is not enough.
    return inner != normal.end() && !inner->empty();
}

}  // namespace

ModuleUpdater::Environment ModuleUpdater::Environment::live(std::shared_ptr<vorna::Defaults> defaults,
                                                            std::string_view builtInVersion,
                                                            std::string_view builtInBuild) {
    Environment environment;
    // Read while `defaults` still holds the pointer; the next statement moves it away.
    environment.settings = vorna::ModuleSettings::read(*defaults);
    environment.defaults = std::move(defaults);
    vorna::SelfUpdate::RunningCopy running = vorna::SelfUpdate::runningCopy(builtInVersion, builtInBuild);
    environment.version = std::move(running.version);
    environment.build = std::move(running.build);
    environment.bundle = std::move(running.bundle);
    environment.fetch = vorna::SelfUpdate::manifestFetch(environment.settings.caFile);

    // A copy for the lambda below, which outlives this function's local `environment`.
    const vorna::ModuleSettings settings = environment.settings;
    environment.prepare = [settings](const Release& release, const Product& product) {
        return vorna::SelfUpdate::prepare(release, product, [](vorna::SelfUpdate::Step) {}, settings);
    };
    std::error_code ignored;
    // Resolved now, while the link still leads to the program's present place, rather than after a
    // swap has moved files. On failure the path is empty.
    const fs::path executable = fs::canonical("/proc/self/exe", ignored);
    environment.swap = [executable](const fs::path& installed, const fs::path& staged, const Product&) {
        return vorna::SelfUpdate::swap(installed, staged, ::getpid(), true, executable);
    };
    environment.quit = [] { QCoreApplication::quit(); };
    return environment;
}

ModuleUpdater::ModuleUpdater(Environment environment, std::function<Product()> product, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), product_(std::move(product)) {
    // Set directly, not through `assign`, so construction emits nothing.
    automatic_ = environment_.defaults->boolean(autoCheckKey).value_or(true);
}

ModuleUpdater::~ModuleUpdater() {
    // The workers are direct children because `runInBackground` parents them here. QObject's
    // destructor would delete them, and deleting a running QThread aborts the process. A result
    // that arrives during this wait is dropped: its `done` never runs.
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) thread->wait();
}

template <class T>
void ModuleUpdater::assign(T& field, T value) {
    // Stored before the signal, so directly connected slots read the new value. They run between
    // two successive assignments and may see one field updated and the next not yet.
    field = std::move(value);
    emit changed();
}

template <class R>
void ModuleUpdater::runInBackground(std::function<R()> work, std::function<void(R)> done) {
    // Shared by both lambdas: the worker fills it, and `done` reads it only after `finished`. The
    // optional spares `R` a default constructor.
    auto result = std::make_shared<std::optional<R>>();
    QThread* thread = QThread::create([work = std::move(work), result] { result->emplace(work()); });
    thread->setParent(this);
    // With `this` as context the lambda is queued to this object's thread, and is dropped if the
    // object is gone.
    connect(thread, &QThread::finished, this, [thread, result, done = std::move(done)] {
        thread->deleteLater();
        done(std::move(**result));
    });
    thread->start();
}

void ModuleUpdater::setAutomatic(bool on) {
    // The write's result is ignored, so the switch changes for this run even if storing fails.
    static_cast<void>(environment_.defaults->setBoolean(autoCheckKey, on));
    assign(automatic_, on);
}

void ModuleUpdater::autoCheck() {
    if (!automatic_ || busy_) return;
    // With no stored date the distant past makes the check due at once.
    const vorna::Date checkedAt = environment_.defaults->date(checkedAtKey).value_or(vorna::Date::distantPast());
    const double elapsed = environment_.clock() - checkedAt;
    // Exactly 86400 seconds is not yet due, 86401 is, and so is -30.
    if (elapsed > checkInterval || elapsed < 0) check(true);
}

void ModuleUpdater::check(bool quiet) {
    if (checking_) return;
    assign(checking_, true);
    assign(error_, std::optional<QString>());
    // Stored before the outcome is known, so a failed check also holds off the automatic one for a
    // day.
    static_cast<void>(environment_.defaults->setDate(checkedAtKey, environment_.clock()));

    using Outcome = vorna::Result<std::optional<Release>>;
    runInBackground<Outcome>(
        [product = product_(), version = environment_.version, build = environment_.build,
         fetch = environment_.fetch, host = environment_.settings.makerHost] {
            return vorna::SelfUpdate::check(product, version, build, fetch, host);
        },
        [this, quiet](Outcome outcome) {
            // Tests whether the check succeeded, not whether it found a release. After a failure
            // `available_` and `upToDate_` keep their earlier values.
            if (outcome) {
                assign(available_, *outcome);
                assign(upToDate_, !outcome->has_value());
            } else if (!quiet) {
                assign(error_, std::optional<QString>(tr("Не удалось проверить обновления: %1")
                                                          .arg(QString::fromStdString(outcome.error().message))));
            }
            // Cleared last, so a listener that sees the check ended finds its results in place.
            assign(checking_, false);
        });
}

bool ModuleUpdater::installable(const fs::path& bundle) const {
    return std::any_of(environment_.settings.appRoots.begin(), environment_.settings.appRoots.end(),
                       [&bundle](const fs::path& root) {
                           std::error_code ignored;
                           // Resolves links in the root: if "/apps" links to "/data/apps", a
                           // bundle at "/data/apps/X.app" still matches. With no roots configured
                           // nothing is installable.
                           const fs::path resolved = fs::weakly_canonical(root, ignored);
                           return beneath(bundle, resolved.empty() ? root : resolved);
                       });
}

void ModuleUpdater::install() {
    if (!available_ || busy_) return;
    if (!environment_.bundle || !installable(*environment_.bundle)) {
        assign(error_, std::optional<QString>(
                           tr("Эта копия запущена не из папки «Программы»: обновить можно только установленную.")));
        return;
    }
    // The parent folder counts because the swap replaces an entry in it.
    if (!environment_.isWritable(environment_.bundle->parent_path())) {
        assign(error_, std::optional<QString>(tr("Эта копия установлена в папку, куда нельзя записывать: её "
                                                 "обновляет менеджер пакетов системы.")));
        return;
    }
    // Refused before anything is fetched: the swap itself would refuse such a folder after the download.
    if (auto refused = vorna::BundleSwap::refusal(environment_.bundle->parent_path(), environment_.isWritable)) {
        const QString reason = QString::fromStdString(*refused);
        assign(error_, std::optional<QString>(tr("Обновление не установлено: %1").arg(reason)));
        return;
    }
    // From here `autoCheck` and a second `install` return early. A check by hand may still replace
    // `available_`, which is why the worker gets its own copy of the release.
    assign(busy_, true);
    assign(error_, std::optional<QString>());

    runInBackground<vorna::Status>(
        [release = *available_, product = product_(), bundle = *environment_.bundle,
         prepare = environment_.prepare, swap = environment_.swap]() -> vorna::Status {
            vorna::Result<fs::path> staged = prepare(release, product);
            // A failed download or verification ends here, before the installed copy is touched.
            if (!staged) return staged.error();
            return swap(bundle, *staged, product);
        },
        [this](vorna::Status installed) {
            if (installed) {
                // `busy_` stays true on success, so no other install starts while the application
                // is ending.
                environment_.quit();
                return;
            }
            const QString reason = QString::fromStdString(installed.error().message);
            assign(error_, std::optional<QString>(tr("Обновление не установлено: %1").arg(reason)));
            assign(busy_, false);
        });
}
