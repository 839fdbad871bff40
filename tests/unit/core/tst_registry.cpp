/*
 * Tests how ControllerRegistry creates, initialises, hands out and deletes controllers. Small
 * controllers leave traces of their life: Alpha and Beta write to a shared event list, which shows
 * the order of nested construction, and Gamma counts its onInit calls. A builder given to lazyPut
 * waits for the first find, while put takes a finished object and initialises it at once.
 */
#include "core/controller_registry.h"

#include <QTest>

namespace {

// Records the order in which controllers are constructed and initialised.
QStringList g_events;

class Alpha : public Controller
{
public:
    Alpha() { g_events << QStringLiteral("Alpha()"); }
    void onInit() override { g_events << QStringLiteral("Alpha::onInit"); }
};

class Beta : public Controller
{
public:
    explicit Beta(ControllerRegistry &registry)
    {
        // Logged before the lookup, so that the events of Alpha appear nested between this one and
        // Beta::onInit.
        g_events << QStringLiteral("Beta()");
        alpha = registry.find<Alpha>();
    }
    void onInit() override { g_events << QStringLiteral("Beta::onInit"); }
    Alpha *alpha = nullptr;
};

class Gamma : public Controller
{
public:
    void onInit() override { ++initCount; }
    int initCount = 0;
};

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function, as the event list is shared by the whole file.
    void init() { g_events.clear(); }

    void lazyTypeIsBuiltAtFirstLookupOnly()
    {
        ControllerRegistry registry;
        int built = 0;
        registry.lazyPut<Alpha>([&] {
            ++built;
            return new Alpha;
        });
        QCOMPARE(built, 0);
        QVERIFY(registry.isRegistered<Alpha>());

        Alpha *first = registry.find<Alpha>();
        Alpha *second = registry.find<Alpha>();
        QVERIFY(first);
        QCOMPARE(first, second);
        QCOMPARE(built, 1);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(g_events, (QStringList{"Alpha()", "Alpha::onInit"}));
    }

    void constructorLookupsCascade()
    {
        // A constructor that looks up another lazy type gets it fully
        // initialised before its own onInit runs.
        ControllerRegistry registry;
        registry.lazyPut<Alpha>([] { return new Alpha; });
        // The builder holds the registry by reference and calls back into it while find<Beta>() is
        // still running, so find must allow nested lookups.
        registry.lazyPut<Beta>([&] { return new Beta(registry); });

        Beta *beta = registry.find<Beta>();
        QVERIFY(beta);
        QCOMPARE(beta->alpha, registry.find<Alpha>());
        QCOMPARE(g_events, (QStringList{"Beta()", "Alpha()", "Alpha::onInit", "Beta::onInit"}));
    }

    void immediateRegistrationReturnsInstanceAndRunsOnInit()
    {
        ControllerRegistry registry;
        auto *gamma = new Gamma;
        QCOMPARE(registry.put<Gamma>(gamma), gamma);
        QCOMPARE(gamma->initCount, 1);
        QCOMPARE(registry.find<Gamma>(), gamma);
        // The lookup returns the stored object without initialising it a second time.
        QCOMPARE(gamma->initCount, 1);
    }

    void immediateRegistrationReplacesPendingBuilder()
    {
        ControllerRegistry registry;
        bool built = false;
        registry.lazyPut<Gamma>([&] {
            built = true;
            return new Gamma;
        });
        // The finished object takes the place of the waiting builder, which must not run
        // afterwards, not even on lookup.
        auto *ready = registry.put<Gamma>(new Gamma);
        QCOMPARE(registry.find<Gamma>(), ready);
        QVERIFY(!built);
    }

    void unknownTypeIsNull()
    {
        ControllerRegistry registry;
        QVERIFY(!registry.isRegistered<Alpha>());
        QCOMPARE(registry.find<Alpha>(), nullptr);
    }

    void secondLazyRegistrationIsIgnored()
    {
        ControllerRegistry registry;
        registry.lazyPut<Gamma>([] { return new Gamma; });
        // The return type is spelled out because the lambda would otherwise return nullptr_t.
        // qFatal ends the program, so a call to this builder cannot go unnoticed.
        registry.lazyPut<Gamma>([]() -> Gamma * {
            qFatal("the second builder must never run");
            return nullptr;
        });
        QVERIFY(registry.find<Gamma>());
    }

    void clearDeletesControllers()
    {
        ControllerRegistry registry;
        // QPointer turns null when its QObject is destroyed, so the deletion can be observed
        // without touching a dangling pointer.
        QPointer<Gamma> gamma = registry.put<Gamma>(new Gamma);
        registry.clear();
        QVERIFY(gamma.isNull());
        // The registration is gone too, so the lookup does not build a new object.
        QCOMPARE(registry.find<Gamma>(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
